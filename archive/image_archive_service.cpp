/*
 * Gives the build-time service base address, held once in a static, and the request address built
 * by appending path and query.
 */
#include "archive/image_archive_service.hpp"

#include "service_url.hpp"

namespace daybrim {

const std::string& serviceBaseAddress()
{
    static const std::string address = generated::serviceUrl;
    return address;
}

std::string imageArchiveRequestAddress()
{
    return serviceBaseAddress() + "HPImageArchive.aspx?format=js&idx=0&n=1&mkt=en-US";
}

}  // namespace daybrim
