// Folders and atomic file replacement with POSIX calls.

#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace daybrim::platform {
namespace {

std::string quoted(const std::string& path)
{
    return "\u201c" + path + "\u201d";
}

std::string writeFailure(const std::string& path, int error)
{
    return "Could not write file " + quoted(path) + ": " + std::strerror(error);
}

std::string folderOf(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// A temporary file beside the target that is removed unless it was renamed into place, so no
// path out of a failed write leaves a stray file or touches the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target)
        : path_(folderOf(target) + "/." + target.filename().string() + ".XXXXXX")
    {
        descriptor_ = mkostemp(path_.data(), O_CLOEXEC);
        if (descriptor_ < 0) creationError_ = errno;
    }
    ~TemporaryFile()
    {
        // Nothing to report from clean-up: the write has already failed or been committed.
        std::ignore = closeDescriptor();
        if (!committed_ && creationError_ == 0) std::ignore = unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The errno of mkstemp, or 0 when the file exists.
    int creationError() const { return creationError_; }
    int descriptor() const { return descriptor_; }

    // Closes the file and renames it over the target; yields errno of the failing call, or 0.
    int commit(const std::string& target)
    {
        if (closeDescriptor() != 0) return errno;
        if (rename(path_.c_str(), target.c_str()) != 0) return errno;
        committed_ = true;
        return 0;
    }

private:
    int closeDescriptor()
    {
        if (descriptor_ < 0) return 0;
        // close is not retried on EINTR: Linux has released the descriptor by then.
        return close(std::exchange(descriptor_, -1));
    }

    std::string path_;
    int descriptor_ = -1;
    int creationError_ = 0;
    bool committed_ = false;
};

// Yields errno of the failing write, or 0 once every byte is written.
int writeAll(int descriptor, std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        // Linux writes at most about 2 GiB per call; the loop takes the rest.
        const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
        const ssize_t written = write(descriptor, bytes.data(), chunk);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// The mode a plain creat(path, 0666) would give, since the temporary was made 0600.
mode_t modeForNewFile()
{
    // umask can only be read by setting it; the tool is single-threaded, so no other thread
    // creates a file under the momentary mask of 0.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// After the rename the new bytes are in place; syncing the folder only makes the new name
// survive a crash, and some file systems refuse fsync on a folder, so its outcome is not a failure.
void syncFolder(const std::string& folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    std::ignore = fsync(descriptor);  // see above: the write has already succeeded
    std::ignore = close(descriptor);  // read-only descriptor: nothing is lost on close
}

}  // namespace

std::optional<std::string> createFolderWithIntermediates(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error) return std::nullopt;
    return "Could not create folder " + quoted(path) + ": " + error.message();
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes)
{
    TemporaryFile temporary{std::filesystem::path(path)};
    if (const int error = temporary.creationError()) return writeFailure(path, error);
    if (const int error = writeAll(temporary.descriptor(), bytes)) return writeFailure(path, error);
    if (fsync(temporary.descriptor()) != 0) return writeFailure(path, errno);
    if (fchmod(temporary.descriptor(), modeForNewFile()) != 0) return writeFailure(path, errno);
    if (const int error = temporary.commit(path)) return writeFailure(path, error);
    syncFolder(folderOf(std::filesystem::path(path)));
    return std::nullopt;
}

}  // namespace daybrim::platform
