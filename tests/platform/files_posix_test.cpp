/*
 * Tests createFolderWithIntermediates and writeFileAtomically in a fresh scratch folder per test.
 * The cases cover folder chains, a regular file blocking a chain, new and replaced files,
 * permissions under several umasks, and failures over a folder or into a missing folder. Two more
 * cases cover a write cut short by a file size limit and a writer killed mid-write. Each test
 * checks the returned optional text, which is empty on success and on failure names the path and
 * the strerror text. It also checks the folder listing, so a temporary left beside the target
 * shows up as an extra name.
 */
#include "platform/files.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/scratch_folder.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace daybrim {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::createFolderWithIntermediates;
using platform::writeFileAtomically;

Bytes bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    // directory_iterator yields no "." or ".." entries, so the set holds exactly the files and
    // folders a test or the writer left behind.
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Whether every byte of the file is this one; read in pieces, as the file is large.
bool holdsOnly(const fs::path& path, std::uint8_t byte)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    // The reference piece is 1 MiB (1 << 20 bytes); each read is compared with it over only the
    // bytes actually read.
    const std::vector<char> expected(1 << 20, static_cast<char>(byte));
    std::vector<char> piece(expected.size());
    bool same = true;
    while (same) {
        const std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
        // fread returns 0 at the end of the file, which ends the loop with the result of the last
        // comparison.
        if (got == 0) break;
        same = std::memcmp(piece.data(), expected.data(), got) == 0;
    }
    std::fclose(file);
    return same;
}

class FilesPosix : public testing::Test {
protected:
    test::ScratchFolder scratch;
};

TEST_F(FilesPosix, CreatesEveryMissingFolderOfAChainAndAcceptsItAgain)
{
    const std::string folder = (scratch / "Pictures/Daybrim Backgrounds/2017").string();
    // The chain is three folders deep below the scratch folder, none of which exist yet.
    EXPECT_EQ(createFolderWithIntermediates(folder), std::nullopt);
    EXPECT_TRUE(fs::is_directory(folder));
    test::writeFileBytes(folder + "/1-5-2017.jpg", bytesOf("kept"));

    // A second call on the existing folder must also succeed and must leave the file inside it
    // untouched.
    EXPECT_EQ(createFolderWithIntermediates(folder), std::nullopt);
    EXPECT_EQ(test::readFileText(folder + "/1-5-2017.jpg"), "kept");
}

struct FileInTheWayCase {
    const char* name;
    const char* file;    // a regular file made first
    const char* folder;  // the folder then asked for
};

// Combines the fixture's scratch folder with a FileInTheWayCase parameter.
class FileInTheWay : public FilesPosix, public testing::WithParamInterface<FileInTheWayCase> {};

TEST_P(FileInTheWay, FolderCreationFailsNamingThePathAndTheReason)
{
    const std::string file = (scratch / GetParam().file).string();
    const std::string folder = (scratch / GetParam().folder).string();
    // The file occupies either the requested folder's own name or an intermediate name of the
    // chain.
    test::writeFileBytes(file, bytesOf("a file"));

    const std::optional<std::string> failure = createFolderWithIntermediates(folder);

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(folder), std::string::npos) << *failure;
    // In both cases the failure must carry the ENOTDIR text, and the blocking file keeps its
    // content.
    EXPECT_NE(failure->find(std::strerror(ENOTDIR)), std::string::npos) << *failure;
    EXPECT_EQ(test::readFileText(file), "a file");
}

INSTANTIATE_TEST_SUITE_P(Cases, FileInTheWay,
                         testing::Values(FileInTheWayCase{"AtTheFolderItself", "2017", "2017"},
                                         FileInTheWayCase{"AtAnIntermediateFolder", "Backgrounds",
                                                          "Backgrounds/2017"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesPosix, AtomicWriteCreatesANewFileWithExactlyTheBytesAndLeavesNothingElse)
{
    const fs::path target = scratch / "1-5-2017.jpg";
    // The bytes include zero, newline and carriage return, so a write that stopped at a zero or
    // translated line ends would not match.
    const Bytes bytes{0xff, 0xd8, 0x00, 0x0a, 0x0d, 0x00, 0xd9};

    EXPECT_EQ(writeFileAtomically(target.string(), bytes), std::nullopt);

    EXPECT_EQ(test::readFileBytes(target), bytes);
    // A listing holding only the target shows that no temporary remains.
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"1-5-2017.jpg"});
}

class AtomicReplacement : public FilesPosix, public testing::WithParamInterface<std::string> {};

TEST_P(AtomicReplacement, ReplacesAnExistingLongerFileWhole)
{
    const fs::path target = scratch / "1-5-2017.jpg";
    // The old file is 10000 bytes, longer than any new content, so a write in place without
    // truncation would leave old bytes at the end.
    test::writeFileBytes(target, Bytes(10000, 0x41));

    EXPECT_EQ(writeFileAtomically(target.string(), bytesOf(GetParam())), std::nullopt);

    EXPECT_EQ(test::readFileText(target), GetParam());
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"1-5-2017.jpg"});
}

// The Empty case checks that zero new bytes still replace the whole old file.
INSTANTIATE_TEST_SUITE_P(Contents, AtomicReplacement, testing::Values("new", ""),
                         [](const auto& info) { return info.param.empty() ? "Empty" : "Short"; });

// Sets the process umask for one test.
class ScopedUmask {
public:
    // umask returns the mask it replaces; that value is kept so the destructor can set it back.
    explicit ScopedUmask(mode_t mask) : earlier_(umask(mask)) {}
    ~ScopedUmask() { umask(earlier_); }
    // Copying is deleted so that only one object ever restores the mask.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t earlier_;
};

class NewFileMode : public FilesPosix, public testing::WithParamInterface<std::pair<mode_t, mode_t>> {};

TEST_P(NewFileMode, PermissionsAreReadAndWriteLessTheUmaskWhichStaysAsItWas)
{
    const auto [mask, expected] = GetParam();
    const ScopedUmask scopedMask(mask);
    const fs::path target = scratch / "picture.jpg";

    ASSERT_EQ(writeFileAtomically(target.string(), bytesOf("x")), std::nullopt);

    struct stat status {};
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits of
    // st_mode.
    EXPECT_EQ(status.st_mode & 07777, expected);
    // umask returns the mask in force, so getting mask back shows the write left the process umask
    // as the test set it; setting it to mask again changes nothing.
    EXPECT_EQ(umask(mask), mask);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileMode,
                         testing::Values(std::pair<mode_t, mode_t>{022, 0644}, std::pair<mode_t, mode_t>{077, 0600},
                                         std::pair<mode_t, mode_t>{0, 0666}),
                         [](const auto& info) {
                             const auto mask = info.param.first;
                             // The three octal digits of the mask form the name: 022 gives digits
                             // 0, 2 and 2, hence "Umask0022".
                             return "Umask0" + std::to_string(mask >> 6 & 7) + std::to_string(mask >> 3 & 7)
                                 + std::to_string(mask & 7);
                         });

TEST_F(FilesPosix, AtomicWriteOverAFolderFailsAndLeavesTheFolderAndNoTemporary)
{
    const fs::path target = scratch / "1-5-2017.jpg";
    // The target name is taken by a folder that holds a file, so the write must fail with EISDIR.
    fs::create_directory(target);
    test::writeFileBytes(target / "inside", bytesOf("inside"));

    const std::optional<std::string> failure = writeFileAtomically(target.string(), bytesOf("picture"));

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(target.string()), std::string::npos) << *failure;
    EXPECT_NE(failure->find(std::strerror(EISDIR)), std::string::npos) << *failure;
    // The folder and its content must survive, and no temporary may be left beside it.
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"1-5-2017.jpg"});
    EXPECT_EQ(test::readFileText(target / "inside"), "inside");
}

TEST_F(FilesPosix, AtomicWriteIntoAMissingFolderFailsAndCreatesNothing)
{
    // The parent folder "2017" does not exist, so the write must fail with ENOENT.
    const fs::path target = scratch / "2017" / "1-5-2017.jpg";

    const std::optional<std::string> failure = writeFileAtomically(target.string(), bytesOf("picture"));

    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find(target.string()), std::string::npos) << *failure;
    EXPECT_NE(failure->find(std::strerror(ENOENT)), std::string::npos) << *failure;
    // An empty listing shows that not even the missing folder was created.
    EXPECT_TRUE(namesIn(scratch.path()).empty());
}

// A file size limit makes write() itself fail part way; the child takes the limit so that the
// test process keeps its own.
TEST_F(FilesPosix, WriteThatFailsPartWayLeavesTheOldFileAndNoTemporary)
{
    const fs::path target = scratch / "1-5-2017.jpg";
    test::writeFileBytes(target, bytesOf("old picture"));

    const auto child = test::runForked([&] {
        // SIGXFSZ is ignored because its default action would kill the child; with it ignored,
        // write() returns EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // The 4096-byte limit is far below the 1 MiB written below, so the write fails part way.
        const rlimit limit{.rlim_cur = 4096, .rlim_max = 4096};
        // Exit codes: 2 if the limit could not be set, 1 if the write reported success, 0 if it
        // reported failure, whose text then goes to standard error.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        const std::optional<std::string> failure = writeFileAtomically(target.string(), Bytes(1 << 20, 0x5a));
        if (!failure) return 1;
        std::fprintf(stderr, "%s", failure->c_str());
        return 0;
    });

    ASSERT_EQ(child.exitCode, 0) << "the write did not report its failure";
    EXPECT_NE(child.standardError.find(target.string()), std::string::npos) << child.standardError;
    EXPECT_NE(child.standardError.find(std::strerror(EFBIG)), std::string::npos) << child.standardError;
    EXPECT_EQ(test::readFileText(target), "old picture");
    EXPECT_EQ(namesIn(scratch.path()), std::set<std::string>{"1-5-2017.jpg"});
}

// A writer killed at any moment leaves at the path the old file or the whole new one, never a
// part. Each kill comes once new bytes have begun to reach the disk, so it lands mid-write or later.
TEST_F(FilesPosix, WriterKilledAtAnyMomentNeverLeavesAPartialFile)
{
    // 200 MiB (200 << 20 bytes) makes the write last long enough for the kill delays to land
    // during it.
    constexpr std::size_t size = 200u << 20;
    constexpr std::uint8_t newByte = 0;
    const fs::path target = scratch / "picture.jpg";
    // A leftover temporary must start with a dot, the target's name and a dot; the listing check
    // below relies on this prefix.
    const std::string temporaryPrefix = ".picture.jpg.";
    const std::string oldContent = "old picture";
    // New bytes have reached the disk somewhere in the folder, whatever file the writer uses.
    const auto writingHasBegun = [&] {
        for (const auto& name : namesIn(scratch.path())) {
            std::error_code renamedMeanwhile;
            // The error_code overload turns a file that was renamed between listing and sizing
            // into a skipped name instead of an exception.
            const auto length = fs::file_size(scratch / name, renamedMeanwhile);
            if (renamedMeanwhile) continue;
            // The target counts as written once its size differs from the 11 bytes of the old
            // content; any other file counts once it is non-empty.
            if (name == target.filename() ? length != oldContent.size() : length > 0) return true;
        }
        return false;
    };
    // The last entry, nullopt, lets the writer run to the end, so that round must find the whole
    // new file.
    const std::optional<std::chrono::milliseconds> killDelays[] = {
        std::chrono::milliseconds(0),  std::chrono::milliseconds(1),   std::chrono::milliseconds(5),
        std::chrono::milliseconds(20), std::chrono::milliseconds(60),  std::chrono::milliseconds(150),
        std::chrono::milliseconds(400), std::nullopt,
    };
    for (const auto& delay : killDelays) {
        SCOPED_TRACE(delay ? std::to_string(delay->count()) + " ms" : std::string("not killed"));
        // Each round restores the old file, since the round before may have replaced it.
        test::writeFileBytes(target, bytesOf(oldContent));
        // Flushing before fork gives the child empty stdio buffers.
        std::fflush(nullptr);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // Zeroed pages made in one go: touching 200 MiB page by page takes seconds on a busy
            // machine. The mapping goes with the process at _exit.
            void* const bytes =
                mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (bytes == MAP_FAILED) _exit(2);
            // The child exits 1 if the write reports a failure and 0 on success; _exit skips the
            // test framework's teardown in the child.
            _exit(writeFileAtomically(target.string(), {static_cast<const std::uint8_t*>(bytes), size}) ? 1 : 0);
        }
        int status = 0;
        bool ended = false;
        if (delay) {
            // Waiting for the write to begin is bounded to 20 seconds.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Polls every 200 microseconds; WNOHANG reaps the writer if it has already ended, so
            // it is never waited for twice.
            while (!writingHasBegun() && !ended && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ended = waitpid(writer, &status, WNOHANG) == writer;
            }
            // A writer that already ended is not killed; otherwise it gets the round's delay and
            // then SIGKILL.
            if (!ended) {
                std::this_thread::sleep_for(*delay);
                kill(writer, SIGKILL);
            }
        }
        if (!ended) {
            ASSERT_EQ(waitpid(writer, &status, 0), writer);
        }
        if (!delay) {
            // Only the round without a kill checks that the writer exited with 0.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        ASSERT_TRUE(fs::exists(target)) << "the old file is gone";
        const std::uintmax_t found = fs::file_size(target);
        // A file of exactly 200 MiB is taken as the new one and must hold only zero bytes; any
        // other size must be the old content exactly.
        if (found == size) {
            EXPECT_TRUE(holdsOnly(target, newByte)) << "the new file's bytes are not the ones written";
        } else {
            EXPECT_TRUE(found == oldContent.size() && test::readFileText(target) == oldContent)
                << found << " bytes at the path: neither the old file nor the whole new one";
        }
        if (!delay) {
            EXPECT_EQ(found, size);
        }
        for (const auto& name : namesIn(scratch.path())) {
            if (name == "picture.jpg") continue;
            // A killed writer cannot remove its temporary; it must at least lie beside the target.
            EXPECT_TRUE(name.starts_with(temporaryPrefix)) << name;
            // Leftovers are removed so the next round starts with only the target.
            fs::remove(scratch / name);
        }
    }
}

}  // namespace
}  // namespace daybrim
