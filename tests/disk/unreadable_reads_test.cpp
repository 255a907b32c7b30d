#include "disk/unreadable_reads.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_disk.h"

namespace salvor::test {
namespace {

using Span = UnreadableBytes::Span;

// A buffer read over unreadable blocks knows which of its bytes are zeros by failure, in its own offsets;
// what the scope noted before or after the buffer's bytes is none of its own.
TEST(UnreadableBytes, AReadKnowsWhichOfItsBytesAreZerosByFailure) {
    FakeDisk disk(64);
    ASSERT_TRUE(disk.open(false));
    disk.setUnreadable({3, 5, 6, 40});
    std::vector<uint8_t> buf(4 * 512);
    const UnreadableReadsScope scope;
    ASSERT_TRUE(disk.read(buf, 2 * 512 + 100));  // blocks 2 to 6, the last in part
    std::vector<uint8_t> other(512);
    ASSERT_TRUE(disk.read(other, 40 * 512));
    const UnreadableBytes bad = UnreadableBytes::within(scope, 2 * 512 + 100, buf.size());
    EXPECT_EQ(bad.spans(), (std::vector<Span>{{412, 512}, {1436, 612}}));
    EXPECT_EQ(buf[411], FakeDisk::patternByte(2 * 512 + 511));
    EXPECT_EQ(buf[412], 0);
    EXPECT_FALSE(UnreadableBytes::within(scope, 10 * 512, 512).any());
}

TEST(UnreadableBytes, SpansAnswerWhatTouchesThem) {
    const UnreadableBytes bad = UnreadableBytes::of({{600, 100}, {100, 50}, {140, 60}, {700, 10}});
    EXPECT_EQ(bad.spans(), (std::vector<Span>{{100, 100}, {600, 110}})) << "merged where they touch";
    struct Case {
        size_t from, bytes;
        bool touches;
    };
    const Case cases[] = {{0, 100, false}, {0, 101, true}, {199, 1, true},  {200, 400, false},
                          {150, 0, false}, {709, 5, true}, {710, 90, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "+" << c.bytes);
        EXPECT_EQ(bad.touches(c.from, c.bytes), c.touches);
    }
    EXPECT_EQ(bad.readableFrom(50), 50U);
    EXPECT_EQ(bad.readableFrom(150), 200U);
    EXPECT_EQ(bad.slice(150, 500).spans(), (std::vector<Span>{{0, 50}, {450, 50}}));
    UnreadableBytes joined = bad.slice(0, 512);
    joined.append(UnreadableBytes::of({{0, 10}, {500, 12}}), 512);
    EXPECT_EQ(joined.spans(), (std::vector<Span>{{100, 100}, {512, 10}, {1012, 12}}));
}

}  // namespace
}  // namespace salvor::test
