// File system, clock and text services of the platform, over POSIX. The engine
// never calls the C library's file functions itself; it calls these.
//
// File attributes are the DOS bits the archive format carries, derived from the
// POSIX file type and mode (see ModeToAttr). A search finds plain files always,
// and hidden, system or directory entries only when its mask names them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>

// ---------------------------------------------------------------- attributes

inline constexpr uint32_t faReadOnly = 0x01;
inline constexpr uint32_t faHidden = 0x02;
inline constexpr uint32_t faSysFile = 0x04;
inline constexpr uint32_t faVolumeID = 0x08;
inline constexpr uint32_t faDirectory = 0x10;
inline constexpr uint32_t faArchive = 0x20;
inline constexpr uint32_t faAnyFile = 0x3F;

// DOS bits for a file of this mode and name: directory, read-only when the
// owner cannot write, hidden when the name begins with ".", system for
// anything neither regular file nor directory, archive for regular files.
uint32_t ModeToAttr(mode_t Mode, const std::string& BareName);
// The permission bits to give a file whose archived attributes are Attr:
// the high half as a POSIX mode when it carries one (permissions only, never
// setuid, setgid or sticky), else CurrentMode with the write bits cleared when
// the DOS read-only bit is set. Returns CurrentMode's permission bits otherwise.
mode_t AttrToMode(uint32_t Attr, mode_t CurrentMode);

// (st_mode << 16) | DOS bits, or -1 when the file cannot be queried.
int64_t FileGetAttr(const std::string& FileName);
// Applies AttrToMode to the file. Returns 0, or the errno value of the failure.
int FileSetAttr(const std::string& FileName, uint32_t Attr);
// Gives To the owner and group of From, as far as this process may (a user
// may hand a file to a group of their own; root, to anyone). Returns 0, or
// the errno value of the failure.
int FileCopyOwner(const std::string& From, const std::string& To);
// The device and inode of the file a path leads to (links followed), which
// tell whether two paths reach one file; false when it cannot be queried.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};
bool FileIdentity(const std::string& FileName, TFileIdentity& Identity);
// The permission bits a file created here with 0666 gets: 0666 less the
// process's umask, as it stood when first asked; 0600 when it cannot be read.
uint32_t NewFileMode();

// ---------------------------------------------------------------- DOS dates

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
int64_t LocalToUnix(const TDateTime& DT);

// Last-write time as a DOS date, or -1 when the file cannot be queried.
int64_t FileAge(const std::string& FileName);
// Last-write time of an open file as a DOS date, or -1.
int64_t FileGetDate(int Handle);
// Size, attributes (as FileGetAttr gives them, with the hidden bit taken from
// Name) and last-write DOS date of an open file, from one query. False when
// the file cannot be queried.
bool FileGetInfo(int Handle, const std::string& Name, int64_t& Size, uint32_t& Attr,
                 uint32_t& FileDate);
// Sets the last-write time from a DOS date. Returns 0 or an errno value.
int FileSetDate(const std::string& FileName, uint32_t FileDate);

// ---------------------------------------------------------------- files

bool FileExists(const std::string& FileName);  // a non-directory entry
bool DirectoryExists(const std::string& Dir);
bool DeleteFile(const std::string& FileName);
bool RenameFile(const std::string& OldName, const std::string& NewName);
bool CreateDir(const std::string& Dir);
bool RemoveDir(const std::string& Dir);
// Whether the two names lead to one and the same existing file.
bool SameFile(const std::string& A, const std::string& B);
// Size of a file in bytes, or -1.
int64_t FileSize(const std::string& FileName);

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& Dir);

// Makes a directory current for a scope and restores the previous one on every
// exit path; an empty directory changes nothing. EInOutError when the
// directory cannot be entered.
class TCurrentDirGuard {
public:
    explicit TCurrentDirGuard(const std::string& Dir);
    ~TCurrentDirGuard();
    TCurrentDirGuard(const TCurrentDirGuard&) = delete;
    TCurrentDirGuard& operator=(const TCurrentDirGuard&) = delete;

private:
    std::string FSaved;
    bool FChanged = false;
};
// An absolute name with "." and ".." components resolved textually.
std::string ExpandFileName(const std::string& FileName);
// The name of the file a path leads to, every symbolic link followed; the
// name as given when that cannot be worked out (the file does not exist).
std::string ResolveLinks(const std::string& FileName);
// Everything up to and including the last "/", or "".
std::string ExtractFilePath(const std::string& FileName);
// Everything after the last "/".
std::string ExtractFileName(const std::string& FileName);
// The extension of the bare name from its last dot, dot included, or "".
std::string ExtractFileExt(const std::string& FileName);
std::string IncludeTrailingPathDelimiter(const std::string& Dir);

// The path of the running program's own file.
std::string ProgramFileName();

// ---------------------------------------------------------------- search

struct TSearchRec {
    std::string Name;   // bare name of the entry
    uint32_t Attr = 0;  // DOS bits
    int64_t Size = 0;
    uint32_t Time = 0;  // DOS date
    TSearchRec();
    ~TSearchRec();
    TSearchRec(const TSearchRec&) = delete;
    TSearchRec& operator=(const TSearchRec&) = delete;

    struct TState;
    std::unique_ptr<TState> FindHandle;
};

// Path is a directory part and a wildcard name ("*", "?", as the engine's
// pattern matcher takes them; matching is case-sensitive). Returns 0 when an
// entry was found, else an errno value (ENOENT when nothing matches).
int FindFirst(const std::string& Path, uint32_t Attr, TSearchRec& F);
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

// The wildcard rules of the engine's name patterns: "*" any run, the empty
// one included, "?" one character, anything else byte for byte. Positions are
// 1-based as the engine's callers give them.
bool WildcardMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                   size_t PatternPos);

// ---------------------------------------------------------------- temp files, drives

// $TMPDIR when it names a directory, else "/tmp/"; always with a trailing "/".
std::string GetTempDir();
// Creates a new, empty, uniquely named file "<Dir>/<Prefix>XXXXXX.TMP" and returns
// its name. Raises EInOutError when it cannot.
std::string CreateTempFileName(const std::string& Dir, const std::string& Prefix);
// Free bytes on the file system holding Path, capped at 2,147,483,647 (also
// when the query fails, so that free space is never understated).
int32_t DiskFree(const std::string& Path);
// The same, false when the file system cannot be asked (Path does not exist).
bool DiskFreeAt(const std::string& Path, int32_t& Free);

// ---------------------------------------------------------------- text

std::string UpperCase(const std::string& S);  // ASCII letters only
std::string LowerCase(const std::string& S);
int CompareText(const std::string& A, const std::string& B);  // ASCII case-insensitive
bool SameText(const std::string& A, const std::string& B);

using TVarRec = std::variant<int64_t, std::string, double>;
// The formatter of messages: %d (with optional width and ".precision" giving
// minimum digits), %x, %s, %f (with width and precision) and %%. A directive
// without a matching argument is left as it stands.
std::string Format(const std::string& Fmt, std::initializer_list<TVarRec> Args);

// ---------------------------------------------------------------- process

void SetCommandLine(int argc, char** argv);
int ParamCount();
std::string ParamStr(int Index);

// True once the process runs more than one thread; the archive lock is a no-op
// before that.
extern bool IsMultiThread;
