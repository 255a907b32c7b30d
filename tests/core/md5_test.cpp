#include "core/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace salvor {
namespace {

TEST(Md5, KnownVectors) {
    // The test suite of RFC 1321, plus lengths around the 56-byte padding boundary.
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(Md5::hexOf(c.message), c.digest);
    }
}

TEST(Md5, PiecewiseUpdatesGiveTheWholeMessagesDigest) {
    // Several MiB, so that pieces cross the library's internal blocks and buffers at every alignment.
    std::string message(3 * 1024 * 1024 + 17, '\0');
    uint32_t x = 12345;
    for (char& c : message) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 24);
    }
    // Python's hashlib gives these two.
    const std::string whole = "ea7cb6120c3f1aa4f5a073a437501204";
    const std::string first20000 = "d365aac2b60a14bc6408d58c8d3b03ca";
    EXPECT_EQ(Md5::hexOf(message), whole);
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 4097u, 65537u, 1048575u}) {
        SCOPED_TRACE(piece);
        Md5 md5;
        // Single bytes over all of it would take long under the sanitizers: the first 20,000 bytes.
        const size_t length = piece < 64 ? 20000 : message.size();
        for (size_t at = 0; at < length; at += piece)
            md5.update(message.data() + at, std::min(piece, length - at));
        EXPECT_EQ(Md5::toHex(md5.finish()), piece < 64 ? first20000 : whole);
        // finish starts a new message, and an object that was used hashes the same as a new one.
        EXPECT_EQ(Md5::toHex(md5.finish()), "d41d8cd98f00b204e9800998ecf8427e");
        md5.update(message.data(), 5);
        md5.reset();
        md5.update(message.data(), message.size());
        EXPECT_EQ(Md5::toHex(md5.finish()), whole);
    }
}

}  // namespace
}  // namespace salvor
