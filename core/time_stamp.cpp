#include "core/time_stamp.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>

#include "core/logger.h"

namespace salvor {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFileTimeTicksPerSecond = 10000000;
constexpr int64_t kFileTimeEpochSeconds = 11644473600;  // 1601-01-01 to 1970-01-01

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1899-12-30 of a Gregorian date. Fields are not range-checked: a day or month outside its
// range carries over into the neighbouring month or year.
int64_t daysOfDate(int64_t day, int64_t month, int64_t year) {
    int64_t m, y;
    if (month < 3) {
        m = month + 9;
        y = year - 1;
    } else {
        m = month - 3;
        y = year;
    }
    // Months beyond 12 or below 1 fold into the year first, so that the day formula sees 0..11.
    y += floorDiv(m, 12);
    m -= floorDiv(m, 12) * 12;
    const int64_t c = floorDiv(y, 100);
    const int64_t r = y - c * 100;
    return floorDiv(146097 * c, 4) + (1461 * r) / 4 + (153 * m + 2) / 5 + day - 693900;
}

// Seconds since 1970 of the fields taken as UTC, without any range limit.
int64_t wallSeconds(int day, int month, int year, int second, int minute, int hour) {
    return (daysOfDate(day, month, year) - static_cast<int64_t>(kUnixEpochDays)) * kSecondsPerDay +
           int64_t{hour} * 3600 + int64_t{minute} * 60 + int64_t{second};
}

uint32_t toUnix32(int64_t seconds) {
    if (seconds < 0 || seconds > int64_t{UINT32_MAX}) return 0;
    return static_cast<uint32_t>(seconds);
}

// UTC seconds of a local wall-clock time (given as seconds since 1970 read as if it were UTC), with
// the zone offset in force at that local time.
std::optional<int64_t> localWallToUtc(int64_t wall) {
    const time_t asTime = static_cast<time_t>(wall);
    if (static_cast<int64_t>(asTime) != wall) return std::nullopt;
    struct tm fields {};
    if (!gmtime_r(&asTime, &fields)) return std::nullopt;
    fields.tm_isdst = -1;  // let the zone rules of that date decide
    errno = 0;
    const time_t utc = mktime(&fields);
    if (utc == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<int64_t>(utc);
}

// Offset of local time from UTC in seconds at a UTC instant (east positive).
std::optional<int64_t> utcOffsetAt(int64_t utc) {
    const time_t asTime = static_cast<time_t>(utc);
    if (static_cast<int64_t>(asTime) != utc) return std::nullopt;
    struct tm fields {};
    if (!localtime_r(&asTime, &fields)) return std::nullopt;
    return static_cast<int64_t>(fields.tm_gmtoff);
}

// Whole seconds of a TDateTime, rounded down, and whether it is a usable number at all.
std::optional<int64_t> floorSeconds(TDateTime dt) {
    const double s = std::floor((dt - kUnixEpochDays) * kSecondsPerDay);
    if (!std::isfinite(s) || std::fabs(s) > 1e15) return std::nullopt;
    return static_cast<int64_t>(s);
}

}  // namespace

int32_t GetBiasForDate(TDateTime local) {
    const auto wall = floorSeconds(local);
    const auto utc = wall ? localWallToUtc(*wall) : std::nullopt;
    if (!utc) {
        Logger().Log(TLogLevel::Error, "Exception in GetBiasForDate occured.");
        return 0;
    }
    return static_cast<int32_t>((*utc - *wall) / 60);
}

TDateTime UTCToLocal(TDateTime utc) {
    const auto s = floorSeconds(utc);
    const auto offset = s ? utcOffsetAt(*s) : std::nullopt;
    return offset ? utc + static_cast<double>(*offset) / kSecondsPerDay : utc;
}

TDateTime LocalToUTC(TDateTime local) {
    const auto wall = floorSeconds(local);
    const auto utc = wall ? localWallToUtc(*wall) : std::nullopt;
    return utc ? local + static_cast<double>(*utc - *wall) / kSecondsPerDay : local;
}

uint32_t FileTimeToUnix(int64_t fileTime) {
    return toUnix32(fileTime / kFileTimeTicksPerSecond - kFileTimeEpochSeconds);
}

int64_t UnixToFileTime(uint32_t unixSeconds) {
    return (int64_t{unixSeconds} + kFileTimeEpochSeconds) * kFileTimeTicksPerSecond;
}

uint32_t HFSTimeToUnix(uint32_t hfsSeconds) {
    return hfsSeconds <= kHFSUnixEpoch ? 0 : hfsSeconds - kHFSUnixEpoch;
}

uint32_t EncodeUnixTime(int day, int month, int year, int second, int minute, int hour) {
    return toUnix32(wallSeconds(day, month, year, second, minute, hour));
}

uint32_t EncodeUnixTimeLocal(int day, int month, int year, int second, int minute, int hour) {
    const auto utc = localWallToUtc(wallSeconds(day, month, year, second, minute, hour));
    return utc ? toUnix32(*utc) : 0;
}

namespace {
struct DosFields {
    int day, month, year, second, minute, hour;
};
DosFields decodeDos(uint16_t dosDate, uint16_t dosTime) {
    return {dosDate & 0x1F,       (dosDate >> 5) & 0x0F, (dosDate >> 9) + 1980,
            (dosTime & 0x1F) * 2, (dosTime >> 5) & 0x3F, dosTime >> 11};
}
}  // namespace

uint32_t DosDateTimeToUnix(uint16_t dosDate, uint16_t dosTime) {
    if (dosDate == 0) return 0;
    const DosFields f = decodeDos(dosDate, dosTime);
    return EncodeUnixTimeLocal(f.day, f.month, f.year, f.second, f.minute, f.hour);
}

uint32_t DosDateTimeToUnixNoBias(uint16_t dosDate, uint16_t dosTime) {
    if (dosDate == 0) return 0;
    const DosFields f = decodeDos(dosDate, dosTime);
    return EncodeUnixTime(f.day, f.month, f.year, f.second, f.minute, f.hour);
}

TDateTime NowUTC() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochDays +
           (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9) / kSecondsPerDay;
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
    return kUnixEpochDays + static_cast<double>(unixSeconds) / kSecondsPerDay;
}

int64_t DateTimeToUnix(TDateTime dt) {
    return static_cast<int64_t>(std::llround((dt - kUnixEpochDays) * kSecondsPerDay));
}

std::string UnixTimeToText(uint32_t unixSeconds) {
    if (unixSeconds == 0) return "N/A";
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm fields {};
    if (!localtime_r(&t, &fields)) return "conv. error";
    char text[128];
    const size_t n = strftime(text, sizeof text, "%x %X", &fields);
    if (n == 0) return "conv. error";
    return std::string(text, n);
}

}  // namespace salvor
