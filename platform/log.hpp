// The system log.
#pragma once

#include <string_view>

namespace daybrim::platform {

// Writes one error entry holding the description verbatim (it is never used as a format).
void logError(std::string_view description);

}  // namespace daybrim::platform
