// The order in which the atomic write reaches the disk. This binary is linked with
// --wrap=fsync and --wrap=rename (tests/CMakeLists.txt), so every call of the two made by the
// platform code lands in the recorders below first, which then make the real call.
#include "platform/files.hpp"

#include "tests/support/scratch_folder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct DiskCall {
    std::string name;  // "fsync" or "rename"
    std::string path;  // the synced file, or the renamed file's old name
    std::string newPath;  // the renamed file's new name
};

std::vector<DiskCall>& diskCalls()
{
    static std::vector<DiskCall> calls;
    return calls;
}

// The name the descriptor's file has now, as the kernel reports it.
std::string pathOfDescriptor(int descriptor)
{
    std::array<char, 4096> path{};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = readlink(link.c_str(), path.data(), path.size() - 1);
    if (length < 0) return "(unknown descriptor " + std::to_string(descriptor) + ")";
    return std::string(path.data(), static_cast<std::size_t>(length));
}

}  // namespace

extern "C" {
int __real_fsync(int descriptor);
int __real_rename(const char* oldPath, const char* newPath);

int __wrap_fsync(int descriptor)
{
    diskCalls().push_back({"fsync", pathOfDescriptor(descriptor), ""});
    return __real_fsync(descriptor);
}

int __wrap_rename(const char* oldPath, const char* newPath)
{
    diskCalls().push_back({"rename", oldPath, newPath});
    return __real_rename(oldPath, newPath);
}
}

namespace daybrim {
namespace {

namespace fs = std::filesystem;

std::string describe(const std::vector<DiskCall>& calls)
{
    std::string text;
    for (const DiskCall& call : calls) text += "\n  " + call.name + " " + call.path + " " + call.newPath;
    return text;
}

class FilesPosixSync : public testing::TestWithParam<bool> {
protected:
    test::ScratchFolder scratch;
};

TEST_P(FilesPosixSync, TemporaryIsSyncedBeforeItIsRenamedOntoTheTargetAndTheFolderAfter)
{
    // The kernel reports descriptors' paths with every symbolic link resolved.
    const fs::path folder = fs::canonical(scratch.path());
    const std::string target = (folder / "today.jpg").string();
    if (GetParam()) test::writeFileBytes(target, std::vector<std::uint8_t>(4096, 'o'));
    const std::vector<std::uint8_t> bytes(100'000, 'n');

    diskCalls().clear();
    ASSERT_EQ(platform::writeFileAtomically(target, bytes), std::nullopt);
    const std::vector<DiskCall> calls = diskCalls();
    diskCalls().clear();

    const auto rename = std::find_if(calls.begin(), calls.end(), [&](const DiskCall& call) {
        return call.name == "rename" && call.newPath == target;
    });
    ASSERT_NE(rename, calls.end()) << "no rename onto the target:" << describe(calls);
    const std::string temporary = rename->path;
    EXPECT_EQ(fs::path(temporary).parent_path(), folder) << "the temporary is not beside the target";
    const auto syncOf = [](const std::string& path) {
        return [path](const DiskCall& call) { return call.name == "fsync" && call.path == path; };
    };
    EXPECT_TRUE(std::any_of(calls.begin(), rename, syncOf(temporary)))
        << "the temporary's data was not synced before the rename:" << describe(calls);
    EXPECT_TRUE(std::any_of(rename + 1, calls.end(), syncOf(folder.string())))
        << "the folder was not synced after the rename:" << describe(calls);
    EXPECT_EQ(test::readFileBytes(target), bytes);
}

INSTANTIATE_TEST_SUITE_P(Target, FilesPosixSync, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Replaced" : "New"; });

}  // namespace
}  // namespace daybrim
