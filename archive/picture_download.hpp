// Downloading the picture.
#pragma once

#include "archive/image_data.hpp"

#include <string>

namespace daybrim {

// Prints "Downloading background..." and reads the whole picture at the address.
ImageData downloadImage(const std::string& pictureAddress);

}  // namespace daybrim
