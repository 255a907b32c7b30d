#pragma once
// A small HTTP server on 127.0.0.1 (a port the system picks) for tests that must never reach the
// network. Each path answers in one of a few ways: a proper answer with a status and a body, bytes that
// are no HTTP at all, an endless body (with or without a length announced), nothing ever, or a body of
// one byte a second (a service that is there but never done) until the client goes away. One client is
// served at a time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/unique_fd.h"

namespace salvor::test {

class LocalHttpServer {
public:
    enum class Kind { Answer, NotHttp, Endless, EndlessWithLength, Never, OneByteASecond };
    struct Route {
        Kind kind = Kind::Answer;
        std::string body;
        std::string status = "200 OK";
    };

    explicit LocalHttpServer(std::map<std::string, Route> routes) : fRoutes(std::move(routes)) {
        fListen.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (!fListen || ::bind(fListen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fListen.get(), 16) != 0 ||
            ::getsockname(fListen.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        fPort = ntohs(addr.sin_port);
        int stop[2];
        if (::pipe2(stop, O_CLOEXEC) != 0) return;
        fStopRead.reset(stop[0]);
        fStopWrite.reset(stop[1]);
        fThread = std::thread([this] { serve(); });
    }
    ~LocalHttpServer() {
        if (fThread.joinable()) {
            (void)!::write(fStopWrite.get(), "x", 1);
            fThread.join();
        }
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    bool running() const { return fThread.joinable(); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(fPort) + path;
    }
    // The same without a scheme, as a service address may be written.
    std::string bareAddress(const std::string& path) const {
        return "127.0.0.1:" + std::to_string(fPort) + path;
    }

private:
    bool stopRequested() const {
        pollfd p{fStopRead.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    void serve() {
        std::vector<UniqueFd> neverAnswered;
        for (;;) {
            pollfd fds[2] = {{fListen.get(), POLLIN, 0}, {fStopRead.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            UniqueFd client(::accept4(fListen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            const std::string path = readRequestPath(client.get());
            const auto it = fRoutes.find(path);
            const Route route =
                it == fRoutes.end() ? Route{Kind::Answer, "no such page", "404 Not Found"} : it->second;
            switch (route.kind) {
            case Kind::Answer:
                send(client.get(), "HTTP/1.1 " + route.status +
                                       "\r\nContent-Length: " + std::to_string(route.body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + route.body);
                break;
            case Kind::NotHttp: send(client.get(), route.body); break;
            case Kind::Endless:
                if (send(client.get(), "HTTP/1.0 200 OK\r\n\r\n")) sendEndlessly(client.get());
                break;
            case Kind::EndlessWithLength:
                if (send(client.get(), "HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n"))
                    sendEndlessly(client.get());
                break;
            case Kind::Never: neverAnswered.push_back(std::move(client)); break;
            case Kind::OneByteASecond:
                if (send(client.get(), "HTTP/1.0 200 OK\r\n\r\n")) sendSlowly(client.get());
                break;
            }
        }
    }

    // The path of "GET <path> HTTP/1.1"; reads up to the end of the header (at most 8 KiB, 2 s).
    static std::string readRequestPath(int fd) {
        std::string request;
        char buffer[1024];
        while (request.size() < 8192 && request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const size_t start = request.find(' ');
        const size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        return end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1);
    }

    static bool send(int fd, const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Until the client goes away (or 1 GiB, or the server is stopped).
    void sendEndlessly(int fd) {
        const std::string chunk(65536, 'x');
        for (int i = 0; i < 16384 && !stopRequested(); ++i)
            if (!send(fd, chunk)) return;
    }

    // One byte a second until the client goes away (or 10 minutes, or the server is stopped).
    void sendSlowly(int fd) {
        for (int i = 0; i < 600; ++i) {
            pollfd p[2] = {{fStopRead.get(), POLLIN, 0}, {fd, POLLIN, 0}};
            if (::poll(p, 2, 1000) > 0) {
                if (p[0].revents) return;
                char scratch[256];
                if (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return;  // the client closed
            }
            if (!send(fd, "x")) return;
        }
    }

    std::map<std::string, Route> fRoutes;
    UniqueFd fListen, fStopRead, fStopWrite;
    uint16_t fPort = 0;
    std::thread fThread;
};

}  // namespace salvor::test
