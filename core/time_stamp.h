#pragma once
// Conversions between the time formats found on disks and the engine's item time: a 32-bit unsigned count
// of seconds since 1970-01-01 00:00:00 UTC, where 0 means "not available". A time that does not fit that
// range (before 1970, after 2106-02-07) is not available either: it is never wrapped into a wrong date.
//
// Local times (FAT, exFAT) are converted with the zone rules that apply on the date being converted,
// daylight saving included, as the C library's time-zone database (TZ) gives them. All functions are
// thread-safe and never raise.

#include <cstdint>
#include <string>

namespace salvor {

// A point in time as days since 1899-12-30 00:00, the time of day as the fraction.
using TDateTime = double;
inline constexpr TDateTime kUnixEpochDays = 25569.0;  // 1970-01-01 as a TDateTime

// Windows FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
inline constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;
// HFS+ seconds since 1904-01-01 at 1970-01-01.
inline constexpr uint32_t kHFSUnixEpoch = 2082844800u;

// Bias in minutes for a local date-time, with UTC = local + bias (60 * -1 = -60 for CET in winter).
// 0 when the date cannot be converted (logged at ERROR).
int32_t GetBiasForDate(TDateTime local);

// The local time of a UTC date-time and back, each with the zone offset of that date.
TDateTime UTCToLocal(TDateTime utc);
TDateTime LocalToUTC(TDateTime local);

// 0 for FILETIMEs before 1970 or after 2106.
uint32_t FileTimeToUnix(int64_t fileTime);
int64_t UnixToFileTime(uint32_t unixSeconds);
// 0 for values up to 1970-01-01 00:00:00.
uint32_t HFSTimeToUnix(uint32_t hfsSeconds);

// Unix seconds of the fields taken as UTC, resp. as local time. Out-of-range fields are not refused:
// they carry over as in date arithmetic (day 0 is the last day of the month before). 0 when the result
// lies outside the 32-bit range.
uint32_t EncodeUnixTime(int day, int month, int year, int second, int minute, int hour);
uint32_t EncodeUnixTimeLocal(int day, int month, int year, int second, int minute, int hour);

// FAT and exFAT date and time words (date: day 0-4, month 5-8, year-1980 9-15; time: seconds/2 0-4,
// minute 5-10, hour 11-15), as local time resp. taken as UTC. A date word of 0 is an unset date: 0.
uint32_t DosDateTimeToUnix(uint16_t dosDate, uint16_t dosTime);
uint32_t DosDateTimeToUnixNoBias(uint16_t dosDate, uint16_t dosTime);

// The current UTC time.
TDateTime NowUTC();

TDateTime UnixToDateTime(int64_t unixSeconds);
// Rounded to the nearest second.
int64_t DateTimeToUnix(TDateTime dt);

// Local date and time text in the user's regional format (LC_TIME: "%x %X"); "N/A" for 0,
// "conv. error" when the time cannot be converted.
std::string UnixTimeToText(uint32_t unixSeconds);

}  // namespace salvor
