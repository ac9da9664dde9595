// Storing the picture as today's picture file.
#pragma once

#include "archive/image_data.hpp"

namespace daybrim {

// Prints "Saving background..." and writes the picture atomically to today's path.
void saveImage(const ImageData& image);

}  // namespace daybrim
