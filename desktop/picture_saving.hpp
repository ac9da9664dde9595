// Storing the picture as today's picture file.
#pragma once

#include "archive/image_data.hpp"

#include <string>

namespace daybrim {

// Prints "Saving background..." and writes the picture atomically to today's path. Yields the
// path that now holds the picture; a picture that could not be stored ends the run.
std::string saveImage(const ImageData& image);

}  // namespace daybrim
