// Choosing the picture's size from the main screen.
#pragma once

#include <string>

namespace daybrim {

// The size suffix "_<width>x<height>.jpg" of the main screen when the service has that picture,
// otherwise "_1920x1080.jpg".
std::string resolutionSuffix(const std::string& pictureBaseAddress);

}  // namespace daybrim
