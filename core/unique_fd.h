#pragma once
// Owns one file descriptor and closes it when it goes; moves, never copies.

#include <unistd.h>

#include <utility>

namespace salvor {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fFd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fFd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fFd; }
    bool valid() const noexcept { return fFd >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fFd, -1); }
    // Closes the descriptor held (its close error is of no use here: the data went through write
    // already, and a retry after EINTR may close someone else's descriptor) and takes fd.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fFd, fd);
        if (old >= 0) ::close(old);
    }

private:
    int fFd = -1;
};

}  // namespace salvor
