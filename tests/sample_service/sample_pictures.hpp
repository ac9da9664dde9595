// The pictures that the sample service serves: a real JPEG for the demo, or bytes of a chosen
// size for the benchmark.
#pragma once

#include <cstddef>
#include <string>

namespace daybrim::test {

struct Colour {
    int r, g, b;
};

// A baseline JPEG of 8x8 pixels, all of one colour.
std::string singleColourJpeg(Colour colour);

// Bytes that no compression on the way could shrink, the same on every start.
std::string incompressibleBytes(std::size_t count);

}  // namespace daybrim::test
