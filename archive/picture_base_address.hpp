// The picture base address.
#pragma once

#include <string>

namespace daybrim {

// The service's base address followed by the "urlbase" text of the reply's first image record.
std::string imageBaseUrl();

}  // namespace daybrim
