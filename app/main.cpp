// daybrim: makes the image-archive service's picture the desktop picture, once.

#include "archive/picture_base_address.hpp"
#include "archive/picture_download.hpp"
#include "archive/picture_size_choice.hpp"
#include "archive/run_ended.hpp"
#include "desktop/desktop_picture_database.hpp"
#include "desktop/picture_saving.hpp"
#include "platform/output.hpp"

#include <exception>
#include <string>

int main()
{
    using namespace daybrim;
    // Each step takes the previous step's result, so the order is fixed: the size probe needs the
    // base address, and the Dock database is pointed at the exact path that the save returned.
    try {
        const std::string pictureBaseAddress = imageBaseUrl();
        const std::string sizeSuffix = resolutionSuffix(pictureBaseAddress);
        const std::string pictureAddress = pictureBaseAddress + sizeSuffix;
        const ImageData image = downloadImage(pictureAddress);
        const std::string storedPicture = saveImage(image);
        setDesktopPicture(storedPicture);
        return 0;
    } catch (const RunEnded& end) {
        // RunEnded derives from std::runtime_error, so this handler must come before the
        // std::exception one; in the other order it would never run.
        platform::writeErrorLine(std::string("daybrim: ") + end.what());
    } catch (const std::exception& unexpected) {
        platform::writeErrorLine(std::string("daybrim: stopped by an unexpected error: ") + unexpected.what());
    }
    // Reached only after one of the handlers has reported why the run stopped.
    return 1;
}
