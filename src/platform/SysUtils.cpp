/*
 * Wraps POSIX calls in small helpers: attributes mapped between mode bits and DOS-style flags,
 * packed DOS dates, path and file queries, a directory search with wildcard patterns, temporary
 * names, free disk space, ASCII case handling, a printf-like formatter and the saved command line.
 * FileGetAttr and FileGetInfo put the low 16 mode bits in the upper half of an attribute, which
 * AttrToMode reads back before any flag. Dates go from st_mtime through UnixToLocal into
 * DateTimeToFileDate, and back through FileDateToDateTime and LocalToUnix. FindFirst opens a
 * directory into the state of a TSearchRec, SearchNext reads it, and FindClose or the next
 * FindFirst frees it.
 */
#include "platform/SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"

bool IsMultiThread = false;

// ---------------------------------------------------------------- attributes

uint32_t ModeToAttr(mode_t Mode, const std::string& BareName) {
    uint32_t a = 0;
    // Exactly one kind flag is set: faDirectory, faArchive for a regular file, or faSysFile for
    // anything else (device, fifo, socket).
    if (S_ISDIR(Mode)) {
        a |= faDirectory;
    } else if (S_ISREG(Mode)) {
        a |= faArchive;
    } else {
        a |= faSysFile;
    }
    // Only the owner's write bit counts: a 0466 file is read-only here even though its group and
    // others may write.
    if ((Mode & S_IWUSR) == 0) a |= faReadOnly;
    // A leading dot hides a name, so ".profile" is hidden while the "." and ".." entries are not.
    if (!BareName.empty() && BareName[0] == '.' && BareName != "." && BareName != "..") {
        a |= faHidden;
    }
    return a;
}

mode_t AttrToMode(uint32_t Attr, mode_t CurrentMode) {
    // The upper half holds the mode as FileGetAttr packs it; from a 0644 file, Attr is (0100644 <<
    // 16) | faArchive and this yields 0644. The mask drops setuid, setgid and sticky bits.
    const mode_t mode = static_cast<mode_t>(Attr >> 16);
    if ((mode & 0777) != 0) return mode & 0777;
    // Only with no packed permissions do the flags matter: read-only clears every write bit of the
    // current mode, e.g. 0664 becomes 0444.
    if (Attr & faReadOnly) return CurrentMode & 0777 & ~mode_t{0222};
    return CurrentMode & 0777;
}

int64_t FileGetAttr(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return -1;
    // Packing the raw mode keeps the exact permissions, so passing this value to FileSetAttr
    // restores them unchanged.
    const uint32_t mode = static_cast<uint32_t>(st.st_mode) & 0xFFFF;
    return int64_t{(mode << 16) | ModeToAttr(st.st_mode, ExtractFileName(FileName))};
}

int FileSetAttr(const std::string& FileName, uint32_t Attr) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return errno;
    if (::chmod(FileName.c_str(), AttrToMode(Attr, st.st_mode)) != 0) return errno;
    return 0;
}

bool FileIdentity(const std::string& FileName, TFileIdentity& Identity) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return false;
    Identity.Device = static_cast<uint64_t>(st.st_dev);
    Identity.Inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

int FileCopyOwner(const std::string& From, const std::string& To) {
    struct stat from {}, to {};
    // Both names follow links; the errno returned is that of whichever stat failed.
    if (::stat(From.c_str(), &from) != 0 || ::stat(To.c_str(), &to) != 0) return errno;
    if (from.st_uid == to.st_uid && from.st_gid == to.st_gid) return 0;
    // Without the privilege to give a file away, chown fails and its errno is returned.
    if (::chown(To.c_str(), from.st_uid, from.st_gid) != 0) return errno;
    return 0;
}

uint32_t NewFileMode() {
    // Read from the process status, not with umask(): setting it to read it
    // would leave other threads creating files under the wrong mask meanwhile.
    static const uint32_t mode = [] {
        std::unique_ptr<FILE, int (*)(FILE*)> status(std::fopen("/proc/self/status", "re"),
                                                      &std::fclose);
        // Without /proc, or without an Umask line, files are kept private at 0600.
        if (!status) return 0600u;
        char line[256];
        unsigned mask = 0;
        while (std::fgets(line, sizeof line, status.get()) != nullptr) {
            // Execute bits are never granted: with umask 022 the mode is 0666 & ~022 = 0644.
            if (std::sscanf(line, "Umask: %o", &mask) == 1) return 0666u & ~mask;
        }
        return 0600u;
    }();
    return mode;
}

// ---------------------------------------------------------------- DOS dates

uint32_t DateTimeToFileDate(const TDateTime& DT) {
    // The packed date field is (year - 1980) << 9 | month << 5 | day, so 1 << 5 | 1 is 1980-01-01;
    // earlier dates clamp to it.
    if (DT.Year < 1980) return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    if (DT.Year > 2107) {
        // A year offset has seven bits, so 2107 is the last year; later times clamp to 2107-12-31
        // 23:59:58, seconds stored halved as 29.
        return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
    }
    const uint32_t date = static_cast<uint32_t>((DT.Year - 1980) << 9 | DT.Month << 5 | DT.Day);
    // Seconds are kept in two-second steps, odd ones rounded down: 13:45:31 packs as 13 << 11 | 45
    // << 5 | 15.
    const uint32_t time = static_cast<uint32_t>(DT.Hour << 11 | DT.Minute << 5 | DT.Second / 2);
    return date << 16 | time;
}

TDateTime FileDateToDateTime(uint32_t FileDate) {
    const uint32_t date = FileDate >> 16;
    const uint32_t time = FileDate & 0xFFFF;
    TDateTime dt;
    dt.Year = static_cast<int>((date >> 9) + 1980);
    dt.Month = static_cast<int>((date >> 5) & 15);
    dt.Day = static_cast<int>(date & 31);
    dt.Hour = static_cast<int>(time >> 11);
    dt.Minute = static_cast<int>((time >> 5) & 63);
    // Unpacked seconds are therefore always even.
    dt.Second = static_cast<int>((time & 31) * 2);
    return dt;
}

TDateTime UnixToLocal(int64_t UnixTime) {
    const time_t t = static_cast<time_t>(UnixTime);
    struct tm tm {};
    TDateTime dt;
    // When localtime_r fails, a default TDateTime comes back.
    if (::localtime_r(&t, &tm) == nullptr) return dt;
    dt.Year = tm.tm_year + 1900;
    dt.Month = tm.tm_mon + 1;
    dt.Day = tm.tm_mday;
    dt.Hour = tm.tm_hour;
    dt.Minute = tm.tm_min;
    dt.Second = tm.tm_sec;
    return dt;
}

int64_t LocalToUnix(const TDateTime& DT) {
    struct tm tm {};
    tm.tm_year = DT.Year - 1900;
    tm.tm_mon = DT.Month - 1;
    tm.tm_mday = DT.Day;
    tm.tm_hour = DT.Hour;
    tm.tm_min = DT.Minute;
    tm.tm_sec = DT.Second;
    // -1 lets mktime decide for itself whether daylight saving applied at that local time.
    tm.tm_isdst = -1;
    // mktime gives -1 when the time cannot be represented, which FileSetDate checks.
    return static_cast<int64_t>(::mktime(&tm));
}

TDateTime Now() { return UnixToLocal(static_cast<int64_t>(::time(nullptr))); }

std::string TimeToStr(const TDateTime& DT) {
    char buf[16];
    // Each field is taken modulo 100, so the output is always "HH:MM:SS" and fits the buffer.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", DT.Hour % 100, DT.Minute % 100,
                  DT.Second % 100);
    return buf;
}

std::string DateToStr(const TDateTime& DT) {
    char buf[16];
    // Day first: "DD.MM.YYYY", with the year taken modulo 10000.
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", DT.Day % 100, DT.Month % 100,
                  DT.Year % 10000);
    return buf;
}

int64_t FileAge(const std::string& FileName) {
    struct stat st {};
    // -1 for a missing name or a directory; links are followed.
    if (::stat(FileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return DateTimeToFileDate(UnixToLocal(st.st_mtime));
}

int64_t FileGetDate(int Handle) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) return -1;
    return DateTimeToFileDate(UnixToLocal(st.st_mtime));
}

bool FileGetInfo(int Handle, const std::string& Name, int64_t& Size, uint32_t& Attr,
                 uint32_t& FileDate) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) return false;
    Size = static_cast<int64_t>(st.st_size);
    const uint32_t mode = static_cast<uint32_t>(st.st_mode) & 0xFFFF;
    // Name serves only to decide the hidden flag; the descriptor supplies everything else.
    Attr = (mode << 16) | ModeToAttr(st.st_mode, ExtractFileName(Name));
    FileDate = DateTimeToFileDate(UnixToLocal(st.st_mtime));
    return true;
}

int FileSetDate(const std::string& FileName, uint32_t FileDate) {
    const int64_t t = LocalToUnix(FileDateToDateTime(FileDate));
    // Packed dates begin in 1980, so a genuine result is never -1; that value means mktime failed.
    if (t == -1) return EINVAL;
    struct timespec ts[2];
    ts[0].tv_sec = static_cast<time_t>(t);
    ts[0].tv_nsec = 0;
    // Access and modification times are set alike, both to whole seconds.
    ts[1] = ts[0];
    if (::utimensat(AT_FDCWD, FileName.c_str(), ts, 0) != 0) return errno;
    return 0;
}

// ---------------------------------------------------------------- files

bool FileExists(const std::string& FileName) {
    struct stat st {};
    // Only directories and empty names are refused, so devices and fifos count as files.
    return !FileName.empty() && ::stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Dir) {
    struct stat st {};
    return !Dir.empty() && ::stat(Dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& FileName) { return ::unlink(FileName.c_str()) == 0; }

bool RenameFile(const std::string& OldName, const std::string& NewName) {
    // rename replaces an existing NewName in one step.
    return ::rename(OldName.c_str(), NewName.c_str()) == 0;
}

// One level only; the mode 0777 is narrowed by the umask.
bool CreateDir(const std::string& Dir) { return ::mkdir(Dir.c_str(), 0777) == 0; }

bool RemoveDir(const std::string& Dir) { return ::rmdir(Dir.c_str()) == 0; }

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {}, b {};
    // Both names follow links, so a link and its target count as the same file; a missing one
    // gives false.
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int64_t FileSize(const std::string& FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string GetCurrentDir() {
    std::vector<char> buf(PATH_MAX);
    // The buffer doubles on ERANGE; any other error, such as a removed current directory, gives an
    // empty string.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

bool SetCurrentDir(const std::string& Dir) { return ::chdir(Dir.c_str()) == 0; }

TCurrentDirGuard::TCurrentDirGuard(const std::string& Dir) {
    // An empty Dir leaves the current directory alone and the destructor restores nothing.
    if (Dir.empty()) return;
    FSaved = GetCurrentDir();
    if (!SetCurrentDir(Dir)) RaiseLastOSError();
    // Set only after chdir succeeded; the working directory is per process, so other threads see
    // the change too.
    FChanged = true;
}

TCurrentDirGuard::~TCurrentDirGuard() {
    // A failure to return to FSaved is ignored.
    if (FChanged) SetCurrentDir(FSaved);
}

std::string ExpandFileName(const std::string& FileName) {
    std::string full = FileName;
    // Purely textual: links are never resolved, so ".." removes the previous part even when that
    // part is a link. "/a/./b/../c/" becomes "/a/c/".
    if (full.empty() || full[0] != '/') full = IncludeTrailingPathDelimiter(GetCurrentDir()) + full;
    std::vector<std::string> parts;
    size_t i = 0;
    // Running to size inclusive takes the final part; after it i becomes size + 1 and the loop
    // ends.
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            // ".." at the root stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // A trailing slash survives, and an empty result becomes "/".
    if (out.empty() || (!full.empty() && full.back() == '/')) out += "/";
    return out;
}

std::string ResolveLinks(const std::string& FileName) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(FileName.c_str(), nullptr),
                                                           &std::free);
    // When realpath fails (a missing file, for one), the name comes back unchanged.
    return real ? std::string(real.get()) : FileName;
}

std::string ExtractFilePath(const std::string& FileName) {
    const size_t p = FileName.rfind('/');
    // The trailing slash is kept, so a name can be appended directly.
    return p == std::string::npos ? std::string() : FileName.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& FileName) {
    const size_t p = FileName.rfind('/');
    return p == std::string::npos ? FileName : FileName.substr(p + 1);
}

std::string ExtractFileExt(const std::string& FileName) {
    const std::string name = ExtractFileName(FileName);
    const size_t p = name.rfind('.');
    // The dot is included: "a/b.tar.gz" gives ".gz" and ".bashrc" gives ".bashrc".
    return p == std::string::npos ? std::string() : name.substr(p);
}

std::string IncludeTrailingPathDelimiter(const std::string& Dir) {
    if (!Dir.empty() && Dir.back() == '/') return Dir;
    return Dir + "/";
}

std::string ProgramFileName() {
    std::vector<char> buf(PATH_MAX + 1, 0);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    // readlink adds no terminator, so n gives the length.
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

// ---------------------------------------------------------------- search

struct TSearchRec::TState {
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // Closed by Closer when the state is reset.
    std::unique_ptr<DIR, Closer> Dir;
    // Holds its trailing slash, so names append directly for stat.
    std::string DirPath;
    std::string Pattern;
    // The attribute flags a caller admits; see SearchNext.
    uint32_t Mask = 0;
};

TSearchRec::TSearchRec() = default;
TSearchRec::~TSearchRec() = default;

// Format notes: "*" is the only wildcard that spans characters, so a match
// never needs more than the last "*" seen. Matching greedily and, on a
// mismatch, letting that "*" take one more character gives the same answers
// as trying every split recursively, in time O(name x pattern) instead of
// exponential in the number of stars.
bool WildcardMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                   size_t PatternPos) {
    // Positions are one-based; an empty name matches only an empty pattern.
    if (Source.empty()) return Pattern.empty();
    // From the pattern's start, "*" and "*.*" match any name, including one without a dot.
    if (PatternPos == 1 && (Pattern == "*.*" || Pattern == "*")) return true;
    // An empty pattern matches only when SourcePos stands one past the end.
    if (Pattern.empty()) return SourcePos == Source.size() + 1;
    const size_t n = Source.size();
    const size_t m = Pattern.size();
    size_t s = SourcePos - 1;
    size_t p = PatternPos - 1;
    if (s > n) {
        // Beyond the end of the name: only the end of the pattern, or a final "*", matches.
        return p >= m || (p == m - 1 && Pattern[p] == '*');
    }
    constexpr size_t kNoStar = static_cast<size_t>(-1);
    size_t star = kNoStar;  // pattern index of the last "*" met
    size_t starFrom = 0;    // where the name part that "*" takes ends so far
    while (s < n) {
        if (p < m && Pattern[p] == '*') {
            star = p++;
            starFrom = s;
        } else if (p < m && (Pattern[p] == '?' || Pattern[p] == Source[s])) {
            ++s;
            ++p;
        } else if (star != kNoStar) {
            // Tracing "abc" against "a*c": "*" at 1 first takes nothing, "c" fails on "b", so "*"
            // takes "b" and "c" then matches "c".
            p = star + 1;
            s = ++starFrom;
        } else {
            return false;
        }
    }
    while (p < m && Pattern[p] == '*') ++p;
    return p >= m;
}

static int SearchNext(TSearchRec& F) {
    TSearchRec::TState& s = *F.FindHandle;
    // Entries come in readdir order; a call stops at the first that passes the pattern, stat and
    // the mask, and gives ENOENT once the directory is exhausted.
    while (dirent* e = ::readdir(s.Dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WildcardMatch(name, 1, s.Pattern, 1)) continue;
        struct stat st {};
        // Links count as what they point to; dangling ones are skipped.
        if (::stat((s.DirPath + name).c_str(), &st) != 0) continue;
        const uint32_t attr = ModeToAttr(st.st_mode, name);
        // Hidden, system and directory entries are skipped unless their flag is in Mask; read-only
        // and archive never exclude, so a Mask of 0 lists plain regular files.
        if ((attr & (faHidden | faSysFile | faDirectory) & ~s.Mask) != 0) continue;
        F.Name = name;
        F.Attr = attr;
        F.Size = static_cast<int64_t>(st.st_size);
        F.Time = DateTimeToFileDate(UnixToLocal(st.st_mtime));
        return 0;
    }
    return ENOENT;
}

int FindFirst(const std::string& Path, uint32_t Attr, TSearchRec& F) {
    // Any previous search is freed first, so one record can be reused.
    FindClose(F);
    auto state = std::make_unique<TSearchRec::TState>();
    state->DirPath = ExtractFilePath(Path);
    // The pattern is the last part of Path; "dir/" leaves it empty, which matches no name, and
    // ENOENT comes back.
    state->Pattern = ExtractFileName(Path);
    state->Mask = Attr;
    state->Dir.reset(::opendir(state->DirPath.empty() ? "." : state->DirPath.c_str()));
    if (!state->Dir) return errno;
    F.FindHandle = std::move(state);
    const int r = SearchNext(F);
    // On failure no handle remains, so a later FindNext gives EBADF.
    if (r != 0) FindClose(F);
    return r;
}

int FindNext(TSearchRec& F) {
    if (!F.FindHandle) return EBADF;
    return SearchNext(F);
}

void FindClose(TSearchRec& F) { F.FindHandle.reset(); }

// ---------------------------------------------------------------- temp files, drives

std::string GetTempDir() {
    const char* env = std::getenv("TMPDIR");
    // TMPDIR is used only when it names an existing directory; the result always ends in a slash.
    if (env != nullptr && DirectoryExists(env)) return IncludeTrailingPathDelimiter(env);
    return "/tmp/";
}

std::string CreateTempFileName(const std::string& Dir, const std::string& Prefix) {
    std::string tmpl = IncludeTrailingPathDelimiter(Dir) + Prefix + "XXXXXX.TMP";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // The final four characters, ".TMP", stay fixed while mkstemps fills in the six X's and
    // creates the file.
    const int fd = ::mkstemps(buf.data(), 4);
    if (fd < 0) RaiseLastOSError();
    ::close(fd);
    return buf.data();
}

bool DiskFreeAt(const std::string& Path, int32_t& Free) {
    struct statvfs vfs {};
    if (::statvfs(Path.empty() ? "." : Path.c_str(), &vfs) != 0) return false;
    // f_bavail counts blocks free to unprivileged users, each f_frsize bytes.
    const unsigned long long bytes =
        static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
    // Capped at INT32_MAX, so every size from 2 GiB up reads the same.
    Free = bytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bytes);
    return true;
}

int32_t DiskFree(const std::string& Path) {
    int32_t free = 0;
    // A failed query also gives INT32_MAX, which reads as plenty of space.
    return DiskFreeAt(Path, free) ? free : INT32_MAX;
}

// ---------------------------------------------------------------- text

std::string UpperCase(const std::string& S) {
    std::string r = S;
    for (char& c : r) {
        // ASCII only: other bytes, UTF-8 included, pass unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

std::string LowerCase(const std::string& S) {
    std::string r = S;
    for (char& c : r) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return r;
}

int CompareText(const std::string& A, const std::string& B) {
    const std::string a = UpperCase(A), b = UpperCase(B);
    // Compares upper-cased copies, so "_" sorts before letters, and the result is only -1, 0 or 1.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool SameText(const std::string& A, const std::string& B) {
    // The same test as CompareText == 0, without building copies.
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

std::string Format(const std::string& Fmt, std::initializer_list<TVarRec> Args) {
    std::string out;
    auto arg = Args.begin();
    size_t i = 0;
    while (i < Fmt.size()) {
        const char c = Fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // "%%" yields a single percent and uses no argument.
        if (i + 1 < Fmt.size() && Fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[-][width][.precision]type
        size_t j = i + 1;
        bool left = false;
        if (j < Fmt.size() && Fmt[j] == '-') {
            left = true;
            ++j;
        }
        int width = -1, prec = -1;
        while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9') {
            width = (width < 0 ? 0 : width) * 10 + (Fmt[j] - '0');
            // Width and precision stop at 1000, which bounds the padding.
            if (width > 1000) width = 1000;
            ++j;
        }
        if (j < Fmt.size() && Fmt[j] == '.') {
            ++j;
            prec = 0;
            while (j < Fmt.size() && Fmt[j] >= '0' && Fmt[j] <= '9') {
                prec = prec * 10 + (Fmt[j] - '0');
                if (prec > 1000) prec = 1000;
                ++j;
            }
        }
        // An unfinished specifier, or one left without an argument, is copied into the output as
        // written.
        if (j >= Fmt.size() || arg == Args.end()) {
            out += Fmt.substr(i, j - i + (j < Fmt.size() ? 1 : 0));
            i = j + 1;
            continue;
        }
        // Setting bit 0x20 makes the type case-insensitive; "%x" and "%X" both print upper-case
        // hex.
        const char type = static_cast<char>(Fmt[j] | 0x20);
        std::string piece;
        char buf[64];
        if ((type == 'd' || type == 'x') && std::holds_alternative<int64_t>(*arg)) {
            const long long v = static_cast<long long>(std::get<int64_t>(*arg));
            // For integers the precision gives the minimum digits: "%.3d" with 7 gives "007".
            std::snprintf(buf, sizeof buf, type == 'd' ? "%.*lld" : "%.*llX", prec < 0 ? 1 : prec,
                          v);
            piece = buf;
        } else if (type == 's' && std::holds_alternative<std::string>(*arg)) {
            piece = std::get<std::string>(*arg);
            // Precision truncates a string: "%.2s" with "abc" gives "ab".
            if (prec >= 0 && piece.size() > static_cast<size_t>(prec)) piece.resize(prec);
        } else if (type == 'f' && std::holds_alternative<double>(*arg)) {
            // Two decimals unless told otherwise; precision is capped at 30.
            std::snprintf(buf, sizeof buf, "%.*f", prec < 0 ? 2 : (prec > 30 ? 30 : prec),
                          std::get<double>(*arg));
            piece = buf;
        } else {
            // A type that does not match the argument's kind is copied as written and leaves the
            // argument for the next specifier.
            out += Fmt.substr(i, j - i + 1);
            i = j + 1;
            continue;
        }
        ++arg;
        if (width > 0 && piece.size() < static_cast<size_t>(width)) {
            const std::string pad(static_cast<size_t>(width) - piece.size(), ' ');
            // Spaces only: "%-5s" with "ab" gives "ab   ".
            piece = left ? piece + pad : pad + piece;
        }
        out += piece;
        i = j + 1;
    }
    return out;
}

// ---------------------------------------------------------------- process

static std::vector<std::string>& Params() {
    // A function-local static, built on first use and shared by the three functions below.
    static std::vector<std::string> params;
    return params;
}

void SetCommandLine(int argc, char** argv) {
    // Copies argv; every entry, the program name included, is kept.
    Params().assign(argv, argv + argc);
}

// The program name is not counted.
int ParamCount() { return Params().empty() ? 0 : static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int Index) {
    // Index 0 comes from /proc/self/exe rather than argv[0]; out-of-range indexes give an empty
    // string.
    if (Index == 0) return ProgramFileName();
    if (Index < 0 || Index >= static_cast<int>(Params().size())) return {};
    return Params()[static_cast<size_t>(Index)];
}
