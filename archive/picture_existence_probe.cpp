#include "archive/picture_existence_probe.hpp"

#include "archive/image_archive_service.hpp"
#include "archive/run_ended.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

namespace daybrim {

bool urlExists(const std::string& address)
{
    const auto url = platform::urlFromText(address);
    if (!url) throw RunEnded("the address of the picture in the screen's size is not a well-formed URL");

    const platform::ProbeResult result = platform::sendProbe(*url, largestPicture);
    // A failed transfer is logged, but a response that arrived before it failed still answers.
    if (result.failure) platform::logError(*result.failure);
    if (!result.status) throw RunEnded("the service gave no HTTP response to the picture probe");
    return *result.status == 200;
}

}  // namespace daybrim
