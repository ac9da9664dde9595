#include "desktop/picture_saving.hpp"

#include "archive/run_ended.hpp"
#include "desktop/picture_path.hpp"
#include "platform/files.hpp"
#include "platform/log.hpp"
#include "platform/output.hpp"

#include <string>

namespace daybrim {

std::string saveImage(const ImageData& image)
{
    platform::writeLine("Saving background...");
    const std::string path = picturePath();
    // A picture that was not stored must not become the desktop picture, so the run ends here,
    // before the Dock's database is pointed at the path.
    if (const auto failure = platform::writeFileAtomically(path, image.bytes())) {
        platform::logError(*failure);
        throw RunEnded("the picture could not be stored at " + path + "; the desktop picture is left as it was");
    }
    return path;
}

}  // namespace daybrim
