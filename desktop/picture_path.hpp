// The path of today's picture.
#pragma once

#include <string>

namespace daybrim {

// "<Pictures>/Daybrim Backgrounds/<year>/<M-d-yyyy>.jpg", creating the year folder on the way.
std::string picturePath();

}  // namespace daybrim
