#include "core/time_stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/logger.h"

namespace salvor {
namespace {

// Switches the process to a time zone for one test and back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) fOld = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (fOld)
            setenv("TZ", fOld->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> fOld;
};

constexpr uint16_t dosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr uint16_t dosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Expected values: `date -u -d "<text>" +%s`.
struct Utc {
    const char* text;
    int year, month, day, hour, minute, second;
    uint32_t unix;
};
const Utc kUtcTimes[] = {
    {"1970-01-01 00:00:01", 1970, 1, 1, 0, 0, 1, 1},
    {"1980-01-01 00:00:00", 1980, 1, 1, 0, 0, 0, 315532800},
    {"2000-02-29 23:59:58", 2000, 2, 29, 23, 59, 58, 951868798},
    {"2024-01-15 12:34:56", 2024, 1, 15, 12, 34, 56, 1705322096},
    {"2024-03-31 00:59:58", 2024, 3, 31, 0, 59, 58, 1711846798},
    {"2024-03-31 01:00:00", 2024, 3, 31, 1, 0, 0, 1711846800},
    {"2024-07-15 12:34:56", 2024, 7, 15, 12, 34, 56, 1721046896},
    {"2024-10-27 01:00:00", 2024, 10, 27, 1, 0, 0, 1729990800},
    {"2038-01-19 03:14:08", 2038, 1, 19, 3, 14, 8, 2147483648u},
    {"2106-02-07 06:28:15", 2106, 2, 7, 6, 28, 15, 4294967295u},
};

TEST(TimeStamp, UtcFormatsAgreeWithTheCalendar) {
    for (const Utc& c : kUtcTimes) {
        SCOPED_TRACE(c.text);
        const int64_t fileTime = kFileTimeUnixEpoch + int64_t{c.unix} * 10000000;
        EXPECT_EQ(FileTimeToUnix(fileTime), c.unix);
        EXPECT_EQ(FileTimeToUnix(fileTime + 9999999), c.unix);  // sub-second ticks are dropped
        EXPECT_EQ(UnixToFileTime(c.unix), fileTime);
        if (uint64_t{c.unix} + kHFSUnixEpoch <= UINT32_MAX) {
            EXPECT_EQ(HFSTimeToUnix(c.unix + kHFSUnixEpoch), c.unix);
        }
        EXPECT_EQ(EncodeUnixTime(c.day, c.month, c.year, c.second, c.minute, c.hour), c.unix);
        if (c.year >= 1980 && c.second % 2 == 0) {
            EXPECT_EQ(
                DosDateTimeToUnixNoBias(dosDate(c.year, c.month, c.day), dosTime(c.hour, c.minute, c.second)),
                c.unix);
        }
        EXPECT_EQ(DateTimeToUnix(UnixToDateTime(c.unix)), c.unix);
    }
}

TEST(TimeStamp, OutOfRangeTimesAreNotAvailable) {
    EXPECT_EQ(FileTimeToUnix(kFileTimeUnixEpoch), 0u);
    EXPECT_EQ(FileTimeToUnix(kFileTimeUnixEpoch - 1), 0u);
    EXPECT_EQ(FileTimeToUnix(0), 0u);
    EXPECT_EQ(FileTimeToUnix(INT64_MIN), 0u);
    EXPECT_EQ(FileTimeToUnix(kFileTimeUnixEpoch + 10000000), 1u);
    // 2106-02-07 06:28:16 no longer fits in 32 bits: not a date in 1970.
    EXPECT_EQ(FileTimeToUnix(kFileTimeUnixEpoch + 4294967296LL * 10000000), 0u);
    EXPECT_EQ(FileTimeToUnix(INT64_MAX), 0u);

    EXPECT_EQ(HFSTimeToUnix(2082844801u), 1u);
    EXPECT_EQ(HFSTimeToUnix(2082844800u), 0u);
    EXPECT_EQ(HFSTimeToUnix(0), 0u);

    EXPECT_EQ(EncodeUnixTime(31, 12, 1969, 59, 59, 23), 0u);
    EXPECT_EQ(EncodeUnixTime(7, 2, 2106, 16, 28, 6), 0u);
    EXPECT_EQ(EncodeUnixTime(1, 1, 1900, 0, 0, 0), 0u);
    // The last date a FAT date word can hold, 2107-12-31 (`date -u` gives 4354819198).
    EXPECT_EQ(DosDateTimeToUnixNoBias(dosDate(2107, 12, 31), dosTime(23, 59, 58)), 0u);
}

TEST(TimeStamp, DosWordsDecode) {
    EXPECT_EQ(DosDateTimeToUnixNoBias(0x21, 0), 315532800u);   // 1980-01-01
    EXPECT_EQ(DosDateTimeToUnixNoBias(0x21, 29), 315532858u);  // seconds field 29 is 58 s
    // Unset date words mean "no time", whatever the time word says.
    EXPECT_EQ(DosDateTimeToUnixNoBias(0, 0), 0u);
    EXPECT_EQ(DosDateTimeToUnixNoBias(0, dosTime(12, 0, 0)), 0u);
    EXPECT_EQ(DosDateTimeToUnix(0, dosTime(12, 0, 0)), 0u);
    // A damaged, non-zero word still gives the date the fields add up to: day 0 of January 1980 is
    // 1979-12-31; day 0 of March 2000 is 2000-02-29.
    EXPECT_EQ(DosDateTimeToUnixNoBias(1 << 5, 0), 315446400u);
    EXPECT_EQ(DosDateTimeToUnixNoBias(dosDate(2000, 3, 0), dosTime(23, 59, 58)), 951868798u);
    // Month 13 carries into the next year: 2023-13-15 is 2024-01-15.
    EXPECT_EQ(EncodeUnixTime(15, 13, 2023, 56, 34, 12), 1705322096u);
    EXPECT_EQ(EncodeUnixTime(15, 1, 2024, 56, 34, 12), 1705322096u);
}

// Local times in a zone with daylight saving: each date is converted with its own offset, on both sides
// of a change. Expected values: `TZ=Europe/Berlin date -d "<text>" +%s`.
TEST(TimeStamp, LocalTimesUseTheOffsetOfTheirDate) {
    ScopedTimeZone zone("Europe/Berlin");
    struct Local {
        const char* text;
        int year, month, day, hour, minute, second;
        uint32_t unix;
        int32_t bias;
    };
    const Local cases[] = {
        {"1980-01-01 00:00:00", 1980, 1, 1, 0, 0, 0, 315529200, -60},
        {"2024-01-15 12:34:56", 2024, 1, 15, 12, 34, 56, 1705318496, -60},
        {"2024-03-31 01:59:58", 2024, 3, 31, 1, 59, 58, 1711846798, -60},  // last winter seconds
        {"2024-03-31 03:00:00", 2024, 3, 31, 3, 0, 0, 1711846800, -120},   // first summer second
        {"2024-07-15 12:34:56", 2024, 7, 15, 12, 34, 56, 1721039696, -120},
        {"2024-10-27 01:59:58", 2024, 10, 27, 1, 59, 58, 1729987198, -120},  // before the change back
        {"2024-10-27 03:00:00", 2024, 10, 27, 3, 0, 0, 1729994400, -60},
    };
    for (const Local& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EncodeUnixTimeLocal(c.day, c.month, c.year, c.second, c.minute, c.hour), c.unix);
        EXPECT_EQ(DosDateTimeToUnix(dosDate(c.year, c.month, c.day), dosTime(c.hour, c.minute, c.second)),
                  c.unix);
        const uint32_t asUtc = EncodeUnixTime(c.day, c.month, c.year, c.second, c.minute, c.hour);
        const TDateTime local = UnixToDateTime(asUtc);
        EXPECT_EQ(GetBiasForDate(local), c.bias);
        EXPECT_EQ(DateTimeToUnix(LocalToUTC(local)), c.unix);
        EXPECT_EQ(DateTimeToUnix(UTCToLocal(UnixToDateTime(c.unix))), asUtc);
        // The local-time encoding and the UTC one differ by exactly the bias of that date.
        EXPECT_EQ(int64_t{c.unix} - asUtc, int64_t{c.bias} * 60);
    }
}

TEST(TimeStamp, LocalRoundTripsOverAYear) {
    ScopedTimeZone zone("Europe/Berlin");
    // Every 7 hours through 2024, both changes included: UTC -> local -> UTC gives the same second.
    for (int64_t t = 1704067200; t < 1735689600; t += 7 * 3600 + 13) {
        SCOPED_TRACE(t);
        const TDateTime utc = UnixToDateTime(t);
        ASSERT_EQ(DateTimeToUnix(LocalToUTC(UTCToLocal(utc))), t);
    }
}

TEST(TimeStamp, TextShowsLocalTime) {
    EXPECT_EQ(UnixTimeToText(0), "N/A");
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(UnixTimeToText(1711846800), "03/31/24 01:00:00");
    }
    {
        ScopedTimeZone zone("Europe/Berlin");
        EXPECT_EQ(UnixTimeToText(1711846798), "03/31/24 01:59:58");
        EXPECT_EQ(UnixTimeToText(1711846800), "03/31/24 03:00:00");
        EXPECT_EQ(UnixTimeToText(UINT32_MAX), "02/07/06 07:28:15");
    }
}

TEST(TimeStamp, UnusableDatesGiveNoBias) {
    std::vector<std::string> lines;
    auto logger = std::make_unique<TLogger>();
    logger->AddSink(
        std::make_unique<TCallbackLogSink>(TLogLevel::Debug2, [&](TLogLevel l, std::string_view t) {
            lines.push_back(LogLevelName(l) + (": " + std::string(t)));
        }));
    SetGlobalLogger(std::move(logger));
    ScopedTimeZone zone("Europe/Berlin");
    EXPECT_EQ(GetBiasForDate(std::nan("")), 0);
    EXPECT_EQ(GetBiasForDate(1e300), 0);
    EXPECT_EQ(lines, (std::vector<std::string>(2, "ERROR: Exception in GetBiasForDate occured.")));
    EXPECT_TRUE(std::isnan(LocalToUTC(std::nan(""))));
    EXPECT_EQ(UTCToLocal(1e300), 1e300);
    ShutdownLogger();
}

TEST(TimeStamp, NowIsCurrent) {
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const int64_t now = DateTimeToUnix(NowUTC());
    const int64_t after = static_cast<int64_t>(time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after + 1);
}

}  // namespace
}  // namespace salvor
