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
    std::string message;
    for (int i = 0; i < 1000; ++i) message.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = Md5::hexOf(message);
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(piece);
        Md5 md5;
        for (size_t at = 0; at < message.size(); at += piece)
            md5.update(message.data() + at, std::min(piece, message.size() - at));
        EXPECT_EQ(Md5::toHex(md5.finish()), whole);
        // finish starts a new message.
        EXPECT_EQ(Md5::toHex(md5.finish()), "d41d8cd98f00b204e9800998ecf8427e");
    }
}

}  // namespace
}  // namespace salvor
