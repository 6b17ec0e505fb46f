/*
 * Packs calendar times into DOS date-time words and back, converts Unix seconds to and from local
 * or UTC calendar times, and reads or sets file times through these forms. The packing functions
 * are plain bit arithmetic. Everything that touches the local zone goes through UnixToCalendar or
 * LocalToUnix, which hold gZone around the C library calls. The file queries stat a name or
 * descriptor and derive the DOS word from the modification time via local time. The setters either
 * turn a DOS word back into local Unix seconds or apply a UTC instant unchanged.
 */
#include "platform/DosTime.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/FileAttributes.h"
#include "platform/Paths.h"

// Date word: years since 1980 in bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4. Time
// word: hour in bits 11 to 15, minute in bits 5 to 10, halved seconds in bits 0 to 4. Year 2000 is
// stored as 20; Second 45 is stored as 22 and reads back as 44.
uint32_t DateTimeToFileDate(const TDateTime& DT) {
    // The clamps keep the year offset within the seven bits that hold 0 to 127.
    if (DT.Year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (DT.Year > 2107) {
        return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
    }
    const uint32_t date = static_cast<uint32_t>((DT.Year - 1980) << 9 | DT.Month << 5 | DT.Day);
    const uint32_t time = static_cast<uint32_t>(DT.Hour << 11 | DT.Minute << 5 | DT.Second / 2);
    return date << 16 | time;
}

TDateTime FileDateToDateTime(uint32_t FileDate) {
    // Unpacks without checking ranges: a zero word gives Year 1980 with Month 0 and Day 0, which
    // is not a valid date.
    const uint32_t date = FileDate >> 16;
    const uint32_t time = FileDate & 0xFFFF;
    TDateTime dt;
    dt.Year = static_cast<int>((date >> 9) + 1980);
    dt.Month = static_cast<int>((date >> 5) & 15);
    dt.Day = static_cast<int>(date & 31);
    dt.Hour = static_cast<int>(time >> 11);
    dt.Minute = static_cast<int>((time >> 5) & 63);
    // Only even seconds come back, 0 to 62 from the five stored bits.
    dt.Second = static_cast<int>((time & 31) * 2);
    return dt;
}

namespace {

// The C library reads the time zone afresh in mktime and once, on first use,
// in localtime_r, under a lock of its own that a race checker cannot see;
// threads that stamp or read local times (extraction writing ahead, packing
// on the workers) take this one around both.
std::mutex gZone;

// A failed conversion returns the struct's default fields instead of partly filled ones.
TDateTime UnixToCalendar(int64_t UnixTime, bool Local) {
    const time_t t = static_cast<time_t>(UnixTime);
    struct tm tm {};
    TDateTime dt;
    bool converted = false;
    if (Local) {
        const std::lock_guard<std::mutex> lock(gZone);
        converted = ::localtime_r(&t, &tm) != nullptr;
    } else {
        // UTC needs no zone data, so gmtime_r runs without the lock.
        converted = ::gmtime_r(&t, &tm) != nullptr;
    }
    if (!converted) return dt;
    // struct tm counts years from 1900 and months from 0.
    dt.Year = tm.tm_year + 1900;
    dt.Month = tm.tm_mon + 1;
    dt.Day = tm.tm_mday;
    dt.Hour = tm.tm_hour;
    dt.Minute = tm.tm_min;
    dt.Second = tm.tm_sec;
    return dt;
}

}  // namespace

TDateTime UnixToLocal(int64_t UnixTime) { return UnixToCalendar(UnixTime, true); }

TDateTime UnixToUtc(int64_t UnixTime) { return UnixToCalendar(UnixTime, false); }

int64_t LocalToUnix(const TDateTime& DT) {
    struct tm tm {};
    tm.tm_year = DT.Year - 1900;
    tm.tm_mon = DT.Month - 1;
    tm.tm_mday = DT.Day;
    tm.tm_hour = DT.Hour;
    tm.tm_min = DT.Minute;
    tm.tm_sec = DT.Second;
    // -1 lets mktime decide whether daylight saving applies to the given local time.
    tm.tm_isdst = -1;
    const std::lock_guard<std::mutex> lock(gZone);
    // mktime returns -1 when the local time cannot be represented.
    return static_cast<int64_t>(::mktime(&tm));
}

int64_t UnixNow() { return static_cast<int64_t>(::time(nullptr)); }

TDateTime Now() { return UnixToLocal(UnixNow()); }

std::string TimeToStr(const TDateTime& DT) {
    char buf[16];
    // The % 100 keeps each field to two digits, so "hh:mm:ss" and its terminator fit the 16-byte
    // buffer.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", DT.Hour % 100, DT.Minute % 100,
                  DT.Second % 100);
    return buf;
}

std::string DateToStr(const TDateTime& DT) {
    char buf[16];
    // Year % 10000 keeps the year to four digits, so "dd.mm.yyyy" is ten characters.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", DT.Day % 100, DT.Month % 100, DT.Year % 10000);
    return buf;
}

// stat follows symbolic links, and a directory counts as not queryable. The 64-bit return keeps -1
// apart from every 32-bit DOS word.
int64_t FileAge(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return DateTimeToFileDate(UnixToLocal(st.st_mtime));
}

int64_t FileGetDate(int Handle) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) return -1;
    return DateTimeToFileDate(UnixToLocal(st.st_mtime));
}

bool FileGetInfo(int Handle, const std::string& Name, int64_t& Size, uint32_t& Attr,
                 uint32_t& FileDate, int64_t& UnixTime) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) return false;
    StatGetInfo(st, Name, Size, Attr, FileDate, UnixTime);
    return true;
}

void StatGetInfo(const struct stat& St, const std::string& Name, int64_t& Size, uint32_t& Attr,
                 uint32_t& FileDate, int64_t& UnixTime) {
    Size = static_cast<int64_t>(St.st_size);
    // The raw mode's low 16 bits go into the high half of Attr. The low half holds the attribute
    // bits ModeToAttr derives from the mode and the base name of Name.
    const uint32_t mode = static_cast<uint32_t>(St.st_mode) & 0xFFFF;
    Attr = (mode << 16) | ModeToAttr(St.st_mode, ExtractFileName(Name));
    FileDate = DateTimeToFileDate(UnixToLocal(St.st_mtime));
    UnixTime = static_cast<int64_t>(St.st_mtime);
}

int FileDateToTimes(uint32_t FileDate, timespec (&Times)[2]) {
    const int64_t t = LocalToUnix(FileDateToDateTime(FileDate));
    // Here -1 from mktime can only mean failure: every DOS date, even with out-of-range fields
    // normalised, lies after 1979 and so after the epoch.
    if (t == -1) return EINVAL;
    // Access and modification times get the same whole second, since the DOS word has no fraction.
    Times[0] = {static_cast<time_t>(t), 0};
    Times[1] = Times[0];
    return 0;
}

int FileSetDate(const std::string& FileName, uint32_t FileDate) {
    timespec ts[2];
    if (const int error = FileDateToTimes(FileDate, ts); error != 0) return error;
    // Flag 0 follows symbolic links, and a relative name resolves against the working directory.
    if (::utimensat(AT_FDCWD, FileName.c_str(), ts, 0) != 0) return errno;
    return 0;
}

int HandleSetUtcTime(int Handle, const TUtcTime& When) {
    // The instant goes to the file unchanged, with no zone conversion, so it is the same on every
    // machine.
    const timespec stamp{static_cast<time_t>(When.Seconds), When.Nanoseconds};
    const timespec times[2] = {stamp, stamp};  // accessed, modified
    if (::futimens(Handle, times) != 0) return errno;
    return 0;
}
