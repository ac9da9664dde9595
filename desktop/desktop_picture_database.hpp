// Pointing the Dock's desktop-picture database at today's picture.
#pragma once

#include <string>

namespace daybrim {

// Prints "Setting background...", sets every entry of the database to the stored picture's path
// and, when that succeeded, restarts the Dock.
void setDesktopPicture(const std::string& storedPicture);

}  // namespace daybrim
