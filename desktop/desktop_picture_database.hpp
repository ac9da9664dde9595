// Pointing the Dock's desktop-picture database at today's picture.
#pragma once

namespace daybrim {

// Prints "Setting background...", sets every entry of the database to today's picture path
// and, when that succeeded, restarts the Dock.
void setDesktopPicture();

}  // namespace daybrim
