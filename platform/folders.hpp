// The user's standard folders.
#pragma once

#include <string>
#include <vector>

namespace daybrim::platform {

enum class StandardFolder {
    applicationSupport = 14,
    pictures = 19,
};

// Absolute paths of the user's folder of that kind, home folder written out; empty when the
// user has none.
std::vector<std::string> userFolders(StandardFolder folder);

}  // namespace daybrim::platform
