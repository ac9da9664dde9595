// Folders and files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace daybrim::platform {

// Creates the folder and every missing folder above it; an existing folder is success.
// Yields the failure's description (naming the path and the reason), or none on success.
[[nodiscard]] std::optional<std::string> createFolderWithIntermediates(const std::string& path);

// Replaces the file at the path with exactly these bytes, atomically: the path holds either
// the old file (or nothing) or all of the new bytes, never part of them. Yields the failure's
// description, or none on success.
[[nodiscard]] std::optional<std::string> writeFileAtomically(const std::string& path,
                                                             std::span<const std::uint8_t> bytes);

}  // namespace daybrim::platform
