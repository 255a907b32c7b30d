#pragma once
// A Unix socket bound to a path, for the tests that hand the program a socket where a file belongs. The
// socket is closed when the object goes; the path stays until its folder is removed.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/unique_fd.h"

namespace salvor::test {

class BoundUnixSocket {
public:
    // valid() is false when the path is too long for a socket address or the bind fails.
    explicit BoundUnixSocket(const std::string& path) : fPath(path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) return;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            fFd = std::move(fd);
    }
    bool valid() const { return fFd.valid(); }
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    UniqueFd fFd;
};

}  // namespace salvor::test
