// Fetching and parsing the image-archive reply.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace daybrim {

// Prints "Downloading JSON...", reads the whole reply and parses it. Yields the reply's
// top-level object; every failure ends the run.
nlohmann::json fetchImageArchive();

}  // namespace daybrim
