// The picture exactly as served.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace daybrim {

// An owned, immutable byte buffer. It moves but never copies, so the downloaded bytes are the
// very bytes that are written.
class ImageData {
public:
    explicit ImageData(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    ImageData(ImageData&&) noexcept = default;
    ImageData& operator=(ImageData&&) noexcept = default;
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace daybrim
