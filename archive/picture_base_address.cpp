/*
 * Fetches the parsed archive reply and reads the first image record's "urlbase" text, checking
 * that each level is present and of the right type before stepping into it. A missing or mistyped
 * level ends the run with a RunEnded naming that level, and the result is the service base address
 * with urlbase appended.
 */
#include "archive/picture_base_address.hpp"

#include "archive/image_archive_reply.hpp"
#include "archive/image_archive_service.hpp"
#include "archive/run_ended.hpp"

#include <nlohmann/json.hpp>

namespace daybrim {

std::string imageBaseUrl()
{
    const nlohmann::json reply = fetchImageArchive();

    const auto images = reply.find("images");
    if (images == reply.end()) throw RunEnded("the image-archive reply has no \"images\" member");
    if (!images->is_array()) throw RunEnded("\"images\" in the image-archive reply is not an array");
    if (images->empty()) throw RunEnded("the \"images\" array of the image-archive reply is empty");

    const nlohmann::json& record = images->front();
    if (!record.is_object()) throw RunEnded("the first image record of the reply is not a JSON object");

    const auto urlbase = record.find("urlbase");
    if (urlbase == record.end()) throw RunEnded("the first image record has no \"urlbase\" member");
    if (!urlbase->is_string()) throw RunEnded("\"urlbase\" of the first image record is not a text");

    // Plain concatenation: with a base ending in "/", a urlbase of "bench/picture" gives
    // "<base>bench/picture".
    return serviceBaseAddress() + urlbase->get_ref<const std::string&>();
}

}  // namespace daybrim
