#pragma once
// MD5 message digest (RFC 1321) for checking recovered content against other tools' output. Not for
// security: MD5 collisions are cheap to make. One object hashes one message on one thread. The hashing
// itself is OpenSSL's (libcrypto), which uses the fastest code for the processor it runs on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace salvor {

class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    // Throws EOutOfMemory when libcrypto cannot make its context, EFatalError when it cannot be loaded
    // or has no MD5 (a library built or configured without it).
    Md5();
    ~Md5();
    Md5(Md5&&) noexcept;
    Md5& operator=(Md5&&) noexcept;

    void reset();
    void update(const void* data, size_t length);
    // Ends the message and gives its digest; the object then starts a new, empty message.
    Digest finish();

    // 32 lower-case hexadecimal digits, as md5sum prints them.
    static std::string toHex(const Digest& digest);
    static std::string hexOf(std::string_view data);

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> fContext;
};

}  // namespace salvor
