/*
 * Makes a uniquely named folder with mkdtemp and removes it recursively on destruction, and reads
 * and writes whole files in binary mode; the text and byte helpers share one reader and one
 * writer.
 */
#include "tests/support/scratch_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace daybrim::test {

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "daybrim-test-XXXXXX").string();
    // mkdtemp replaces the six X's in the string's own buffer, so the edited pattern becomes the
    // folder's path.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;  // a scratch folder that cannot be removed must not fail a test
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads to end of file; an empty file gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    writeFileText(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::string readFileText(const std::filesystem::path& path)
{
    const auto bytes = readFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

void writeFileText(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open or write leaves the stream failed, so flush reports it here; trunc empties a
    // file that already exists.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace daybrim::test
