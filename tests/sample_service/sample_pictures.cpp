#include "tests/sample_service/sample_pictures.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace daybrim::test {
namespace {

// Appends bits most significant first and stuffs a 0x00 after every 0xFF, as entropy-coded
// JPEG data must (ITU T.81, F.1.2.3).
class BitWriter {
public:
    void put(std::uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            current_ = static_cast<std::uint8_t>((current_ << 1) | ((bits >> i) & 1U));
            if (++filled_ == 8) flushByte();
        }
    }

    // Pads the last byte with 1-bits (T.81, F.1.2.3) and hands the bytes over.
    std::string finish()
    {
        while (filled_ != 0) put(1, 1);
        return std::move(bytes_);
    }

private:
    void flushByte()
    {
        bytes_.push_back(static_cast<char>(current_));
        if (current_ == 0xFF) bytes_.push_back('\0');
        current_ = 0;
        filled_ = 0;
    }

    std::string bytes_;
    std::uint8_t current_ = 0;
    int filled_ = 0;
};

void appendByte(std::string& out, int value) { out.push_back(static_cast<char>(value & 0xFF)); }

void appendWord(std::string& out, int value)
{
    appendByte(out, value >> 8);
    appendByte(out, value);
}

void appendSegment(std::string& out, int marker, const std::string& payload)
{
    appendWord(out, marker);
    appendWord(out, static_cast<int>(payload.size()) + 2);
    out += payload;
}

int clampSample(double value)
{
    const int rounded = static_cast<int>(value + 0.5);
    return rounded < 0 ? 0 : rounded > 255 ? 255 : rounded;
}

// Bits needed for the magnitude of a DC difference: its category (T.81, F.1.2.1.1).
int category(int value)
{
    unsigned magnitude = static_cast<unsigned>(value < 0 ? -value : value);
    int bits = 0;
    while (magnitude != 0) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

}  // namespace

// One 8x8 block per colour component. With every quantiser 1, a flat block is only its DC
// coefficient, 8 * (sample - 128), followed by an end-of-block code; the Huffman tables hold
// just the symbols that this needs.
std::string singleColourJpeg(Colour colour)
{
    // JFIF's conversion from RGB to YCbCr.
    const std::array<int, 3> samples = {
        clampSample(0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b),
        clampSample(128 - 0.168736 * colour.r - 0.331264 * colour.g + 0.5 * colour.b),
        clampSample(128 + 0.5 * colour.r - 0.418688 * colour.g - 0.081312 * colour.b),
    };
    std::array<int, 3> dc{};
    std::set<int> categories;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        dc[i] = 8 * (samples[i] - 128);
        categories.insert(category(dc[i]));
    }
    // At most three DC symbols, each with a two-bit code 00, 01, 10 in symbol order.
    const std::vector<int> dcSymbols(categories.begin(), categories.end());

    std::string jpeg;
    appendWord(jpeg, 0xFFD8);  // start of image

    std::string jfif = "JFIF";
    jfif += '\0';
    for (int value : {1, 1, 0}) appendByte(jfif, value);  // version 1.01, no density unit
    for (int value : {1, 1}) appendWord(jfif, value);     // aspect ratio 1:1
    for (int value : {0, 0}) appendByte(jfif, value);     // no thumbnail
    appendSegment(jpeg, 0xFFE0, jfif);

    std::string quantisers(1, '\0');  // 8-bit table 0
    quantisers.append(64, '\1');
    appendSegment(jpeg, 0xFFDB, quantisers);

    std::string frame;
    appendByte(frame, 8);  // sample precision
    appendWord(frame, 8);  // height
    appendWord(frame, 8);  // width
    appendByte(frame, 3);
    for (int id = 1; id <= 3; ++id) {
        appendByte(frame, id);
        appendByte(frame, 0x11);  // no subsampling
        appendByte(frame, 0);     // quantiser table 0
    }
    appendSegment(jpeg, 0xFFC0, frame);

    std::string tables;
    appendByte(tables, 0x00);  // DC table 0
    for (int length = 1; length <= 16; ++length) {
        appendByte(tables, length == 2 ? static_cast<int>(dcSymbols.size()) : 0);
    }
    for (int symbol : dcSymbols) appendByte(tables, symbol);
    appendByte(tables, 0x10);  // AC table 0: the end-of-block symbol alone, code "0"
    for (int length = 1; length <= 16; ++length) appendByte(tables, length == 1 ? 1 : 0);
    appendByte(tables, 0x00);
    appendSegment(jpeg, 0xFFC4, tables);

    std::string scan;
    appendByte(scan, 3);
    for (int id = 1; id <= 3; ++id) {
        appendByte(scan, id);
        appendByte(scan, 0x00);  // DC and AC table 0
    }
    for (int value : {0, 63, 0}) appendByte(scan, value);  // full spectral range, no approximation
    appendSegment(jpeg, 0xFFDA, scan);

    BitWriter bits;
    for (int value : dc) {
        const int size = category(value);
        std::uint32_t code = 0;
        while (dcSymbols[code] != size) ++code;
        bits.put(code, 2);
        // Negative differences are sent as value - 1 in `size` bits (T.81, F.1.2.1.1).
        const int amplitude = value < 0 ? value + (1 << size) - 1 : value;
        bits.put(static_cast<std::uint32_t>(amplitude), size);
        bits.put(0, 1);  // end of block
    }
    jpeg += bits.finish();

    appendWord(jpeg, 0xFFD9);  // end of image
    return jpeg;
}

std::string incompressibleBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    for (std::size_t i = 0; i < count; i += 8) {
        // splitmix64
        state += 0x9e3779b97f4a7c15u;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, std::min<std::size_t>(8, count - i));
    }
    return bytes;
}

}  // namespace daybrim::test
