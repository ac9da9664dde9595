/*
 * Parses the chosen picture address as a URL, reads the whole picture and moves the bytes into
 * ImageData; a malformed address or a failed read ends the run.
 */
#include "archive/picture_download.hpp"

#include "archive/image_archive_service.hpp"
#include "archive/run_ended.hpp"
#include "platform/http.hpp"
#include "platform/output.hpp"
#include "platform/url.hpp"

#include <utility>

namespace daybrim {

ImageData downloadImage(const std::string& pictureAddress)
{
    platform::writeLine("Downloading background...");
    const auto url = platform::urlFromText(pictureAddress);
    if (!url) throw RunEnded("the picture address is not a well-formed URL");
    // A body larger than largestPicture counts as nothing read, so an oversized picture also ends
    // the run here.
    auto content = platform::contentsOfUrl(*url, largestPicture);
    if (!content) throw RunEnded("the picture could not be downloaded from the service");
    return ImageData(std::move(*content));
}

}  // namespace daybrim
