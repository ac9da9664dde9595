// Owns one file descriptor of the test helpers (a socket, a pipe end, an eventfd).
#pragma once

#include <unistd.h>

#include <tuple>
#include <utility>

namespace daybrim::test {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0) std::ignore = ::close(fd_);  // nothing was written through it that could be lost
        fd_ = -1;
    }

private:
    int fd_;
};

}  // namespace daybrim::test
