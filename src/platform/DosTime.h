// DOS dates: the 32-bit date-and-time value ZIP records carry (time word low,
// date word high, local time, two-second steps), its calendar form, and the
// last-write times of files in it. The packing is pure and tested as a table;
// the conversions to and from Unix time go through the local time zone.
// Instants in UTC, which extra fields of ZIP entries carry, are set on files
// as they are, whatever the zone.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A calendar date and time in local time.
struct TDateTime {
    int Year = 1980, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
    bool operator==(const TDateTime&) const = default;
};

// DOS time word in the low half, date word in the high half. Years before 1980
// give 1980-01-01 00:00:00, years after 2107 give 2107-12-31 23:59:58.
uint32_t DateTimeToFileDate(const TDateTime& DT);
// The calendar value of a DOS date and time (fields out of range are kept as
// the words carry them; callers that need a valid date check it).
TDateTime FileDateToDateTime(uint32_t FileDate);

TDateTime Now();
// Fixed formats, whatever the locale: "hh:mm:ss" and "dd.mm.yyyy".
std::string TimeToStr(const TDateTime& DT);
std::string DateToStr(const TDateTime& DT);

TDateTime UnixToLocal(int64_t UnixTime);
// The same instant in UTC, the same on every machine.
TDateTime UnixToUtc(int64_t UnixTime);
int64_t LocalToUnix(const TDateTime& DT);
// Seconds since 1970 (UTC) now.
int64_t UnixNow();

// An instant as ZIP extra fields give it, free of any time zone: seconds since
// 1970-01-01 00:00:00 UTC (negative before) and the fraction of a second.
struct TUtcTime {
    int64_t Seconds = 0;
    int32_t Nanoseconds = 0;  // 0 to 999,999,999
    bool operator==(const TUtcTime&) const = default;
};
// Sets the access and modification times of an open file or directory to
// When. Returns 0 or an errno value.
int HandleSetUtcTime(int Handle, const TUtcTime& When);
// A DOS date as the access and modification times the file-time calls take.
// Returns 0 or EINVAL when the date names no local time.
int FileDateToTimes(uint32_t FileDate, timespec (&Times)[2]);

// Last-write time as a DOS date, or -1 when the file cannot be queried.
int64_t FileAge(const std::string& FileName);
// Last-write time of an open file as a DOS date, or -1.
int64_t FileGetDate(int Handle);
// Size, attributes (as FileGetAttr gives them, with the hidden bit taken from
// Name), last-write DOS date and last-write time in whole seconds since 1970
// (UTC) of an open file, from one query. False when the file cannot be queried.
bool FileGetInfo(int Handle, const std::string& Name, int64_t& Size, uint32_t& Attr,
                 uint32_t& FileDate, int64_t& UnixTime);
// The same from a status record already taken (for the platform layer's own use).
struct stat;
void StatGetInfo(const struct stat& St, const std::string& Name, int64_t& Size, uint32_t& Attr,
                 uint32_t& FileDate, int64_t& UnixTime);
// Sets the last-write time from a DOS date. Returns 0 or an errno value.
int FileSetDate(const std::string& FileName, uint32_t FileDate);
