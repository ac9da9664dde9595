// Asking the service whether a picture exists.
#pragma once

#include <string>

namespace daybrim {

// Sends one GET for the address; yes exactly when the HTTP status is 200.
bool urlExists(const std::string& address);

}  // namespace daybrim
