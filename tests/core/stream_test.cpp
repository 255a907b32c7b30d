/*
 * Pins down how memory streams move their position, grow, shrink and stop at their ends. Read and
 * Write report short transfers by their count, while the Buffer calls turn the same shortfall into
 * an exception.
 */
#include "core/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace salvor;

TEST(MemoryStream, WritesGrowAndReadBack) {
    TMemoryStream s;
    EXPECT_EQ(s.Write("hello", 5), 5);
    EXPECT_EQ(s.Seek(10, SeekOrigin::Beginning), 10);
    EXPECT_EQ(s.Write("!", 1), 1);  // a write past the end fills the gap with zeros
    EXPECT_EQ(s.getSize(), 11);
    s.setPosition(0);
    char buf[16] = {};
    EXPECT_EQ(s.Read(buf, sizeof buf), 11);
    // The length is given because the text holds zeros: five letters, zeros at 5 to 9, and the
    // mark at 10.
    EXPECT_EQ(std::string(buf, 11), std::string("hello\0\0\0\0\0!", 11));
    EXPECT_EQ(s.Read(buf, 1), 0);

    EXPECT_TRUE(s.SetSize(3));
    // Shrinking pulls the position back from 11 to the new end; two before that end is 1, hence
    // "el" below.
    EXPECT_EQ(s.getPosition(), 3);
    s.Seek(-2, SeekOrigin::End);
    EXPECT_EQ(s.Read(buf, 4), 2);
    EXPECT_EQ(std::string(buf, 2), "el");
}

TEST(MemoryStream, CallerBufferIsReadNotWritten) {
    const char data[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    TCustomMemoryStream s(data, sizeof data);
    // The stream points at the caller's array, so the array must outlive it.
    EXPECT_EQ(s.memory(), reinterpret_cast<const uint8_t*>(data));
    char buf[16];
    EXPECT_EQ(s.Read(buf, 16), 10);
    EXPECT_EQ(s.Read(buf, 1), 0);
    EXPECT_EQ(s.Write("x", 1), 0);
    // Positions outside the data are accepted and read nothing.
    EXPECT_EQ(s.Seek(-5, SeekOrigin::Beginning), -5);
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_EQ(s.Seek(100, SeekOrigin::Beginning), 100);
    EXPECT_EQ(s.Read(buf, 4), 0);
}

TEST(Stream, BufferCallsRaiseOnShortTransfers) {
    const char data[4] = {1, 2, 3, 4};
    TCustomMemoryStream source(data, sizeof data);
    char buf[8];
    EXPECT_THROW(source.ReadBuffer(buf, 8), EReadError);
    TCustomMemoryStream readOnly(data, sizeof data);
    EXPECT_THROW(readOnly.WriteBuffer("ab", 2), EWriteError);
}
