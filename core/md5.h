#pragma once
// MD5 message digest (RFC 1321) for checking recovered content against other tools' output. Not for
// security: MD5 collisions are cheap to make. One object hashes one message on one thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace salvor {

class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5() { reset(); }

    void reset();
    void update(const void* data, size_t length);
    // Ends the message and gives its digest; the object then starts a new, empty message.
    Digest finish();

    // 32 lower-case hexadecimal digits, as md5sum prints them.
    static std::string toHex(const Digest& digest);
    static std::string hexOf(std::string_view data);

private:
    void transform(const uint8_t* block);

    std::array<uint32_t, 4> fState{};
    uint64_t fLengthBytes = 0;
    std::array<uint8_t, 64> fBuffer{};
    size_t fBuffered = 0;
};

}  // namespace salvor
