// Shared helpers of the archive subsystems (the CRC-32 lives in AbCrc.cpp).
//
// Path rules on this system: the separator is "/", and there are no drive
// letters, colons or network shares, so the drive part of every name is
// empty. A leading "/" plays the part of a drive's root: AbParseFileName and
// AbStripDrive drop it the way a drive letter and the separator after it are
// dropped, which keeps stored names relative. Everything that touches the
// disk goes through the platform layer.
#include "util/AbUtils.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <system_error>
#include <vector>

#include "errors/AbExcept.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"

namespace {

constexpr char kSlash = '/';

// The literal text of the missing-directory failure of AbGetShortFileSpec.
constexpr const char* kPathNotFound = "Path not found";

// The prefix and fixed name of temporary files.
constexpr const char* kTempPrefix = "VMS";
constexpr const char* kFixedTempName = "VMS1.TMP";

// AbPercentage scales both values down by 256 above this Whole (as it always
// did for 32-bit values, so their figures stay the same); Part * 100 then
// stays within 64 bits for any Whole up to 2^63.
constexpr int32_t kPercentageScaleAbove = 0xFA0000;

constexpr uint8_t ReverseByte(uint8_t B) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>((r << 1) | ((B >> i) & 1));
    return r;
}

constexpr std::array<uint8_t, 256> MakeReverseTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = ReverseByte(static_cast<uint8_t>(i));
    return t;
}

constexpr std::array<uint8_t, 256> kBitReverse = MakeReverseTable();
static_assert(kBitReverse[1] == 128 && kBitReverse[3] == 192);

uint16_t Reverse16(uint16_t W) {
    return static_cast<uint16_t>((kBitReverse[W & 0xFF] << 8) | kBitReverse[W >> 8]);
}

// First entry found for Probe (a name that may carry wildcards) with the
// attribute mask Attr; the search is closed before returning.
bool FindFirstEntry(const std::string& Probe, uint32_t Attr, std::string& Found) {
    TSearchRec f;
    const bool found = FindFirst(Probe, Attr, f) == 0;
    if (found) Found = f.Name;
    FindClose(f);
    return found;
}

}  // namespace

// ---------------------------------------------------------------- bits and numbers

void AbReverseBits(uint16_t& W) { W = Reverse16(W); }

uint16_t AbdBitReverse(uint16_t Code, int Len) {
    assert(Len >= 1 && Len <= 16);
    if (Len <= 8) return static_cast<uint16_t>(kBitReverse[Code & 0xFF] >> (8 - Len));
    return static_cast<uint16_t>(Reverse16(Code) >> (16 - Len));
}

int32_t AbdMax(int32_t A, int32_t B) { return A > B ? A : B; }

uint32_t AbdMin(uint32_t A, uint32_t B) { return A < B ? A : B; }

uint8_t AbPercentage(int64_t Part, int64_t Whole) {
    // A negative part (never meaningful for progress) counts as none done,
    // rather than wrapping into a byte above 100.
    if (Whole <= 0 || Part <= 0) return 0;
    if (Part >= Whole) return 100;
    if (Whole > kPercentageScaleAbove) {
        Whole = (Whole >> 8) + ((Whole & 0xFF) + 128) / 256;
        Part = (Part >> 8) + ((Part & 0xFF) + 128) / 256;
        if (Part >= Whole) return 100;
    }
    return static_cast<uint8_t>(Part * 100 / Whole);
}

// ---------------------------------------------------------------- names and paths

bool AbPatternMatch(const std::string& Source, size_t SourcePos, const std::string& Pattern,
                    size_t PatternPos) {
    return WildcardMatch(Source, SourcePos, Pattern, PatternPos);
}

bool AbFileMatch(const std::string& FileName, const std::string& FileMask) {
    const std::string name = UpperCase(FileName);
    const std::string mask = UpperCase(FileMask);
    const std::string maskDir = ExtractFilePath(mask);
    if (!maskDir.empty() && !AbPatternMatch(ExtractFilePath(name), 1, maskDir, 1)) return false;
    return AbPatternMatch(ExtractFileName(name), 1, ExtractFileName(mask), 1);
}

namespace {

// A search of a large tree can run for minutes: a request to end the process
// stops it between two directory entries, as a progress handler's abort stops
// the archive's loops.
void StopIfRequested() {
    if (TerminationRequest() != 0) throw EAbUserAbort();
}

// Ancestors: the directories the walk is inside of. A directory reached
// again through a symbolic link is one of them: entering it would repeat the
// walk until names outgrow the path limit.
void FindFilesIn(const std::string& FileMask, uint32_t SearchAttr, TStringList& FileList,
                 bool Recurse, std::vector<TFileIdentity>& Ancestors) {
    const std::string dir = ExtractFilePath(FileMask);
    {
        TSearchRec f;
        for (int r = FindFirst(FileMask, SearchAttr, f); r == 0; r = FindNext(f)) {
            StopIfRequested();
            FileList.push_back(dir + f.Name);
        }
        FindClose(f);
    }
    if (!Recurse) return;

    // Collect the subdirectories first, so that only one search is open at a
    // time however deep the tree goes.
    TStringList subDirs;
    {
        TSearchRec f;
        for (int r = FindFirst(AbAddBackSlash(dir) + "*.*", faDirectory, f); r == 0;
             r = FindNext(f)) {
            StopIfRequested();
            if ((f.Attr & faDirectory) != 0 && f.Name != "." && f.Name != "..") {
                subDirs.push_back(f.Name);
            }
        }
        FindClose(f);
    }
    const std::string namePart = ExtractFileName(FileMask);
    for (const std::string& sub : subDirs) {
        StopIfRequested();
        TFileIdentity id;
        const std::string subDir = dir + sub;
        if (!FileIdentity(subDir, id)) continue;
        if (std::find(Ancestors.begin(), Ancestors.end(), id) != Ancestors.end()) continue;
        Ancestors.push_back(id);
        FindFilesIn(subDir + kSlash + namePart, SearchAttr, FileList, true, Ancestors);
        Ancestors.pop_back();
    }
}

}  // namespace

void AbFindFiles(const std::string& FileMask, uint32_t SearchAttr, TStringList& FileList,
                 bool Recurse) {
    std::vector<TFileIdentity> ancestors;
    TFileIdentity top;
    const std::string dir = ExtractFilePath(FileMask);
    if (Recurse && FileIdentity(dir.empty() ? std::string(".") : dir, top))
        ancestors.push_back(top);
    FindFilesIn(FileMask, SearchAttr, FileList, Recurse, ancestors);
}

std::string AbAddBackSlash(const std::string& Dir) {
    if (Dir.empty() || Dir.back() == kSlash) return Dir;
    return Dir + kSlash;
}

size_t AbFindNthSlash(const std::string& Path, size_t N) {
    size_t count = 0;
    for (size_t i = 0; i < Path.size(); ++i) {
        if (Path[i] == kSlash && ++count == N) return i;
    }
    return Path.size();
}

TAbPathType AbGetPathType(const std::string& Value) {
    if (!Value.empty() && Value.front() == kSlash) return ptAbsolute;
    if (Value.find(kSlash) != std::string::npos) return ptRelative;
    return ptNone;
}

void AbParseFileName(const std::string& FileSpec, std::string& Drive, std::string& Path,
                     std::string& FileName) {
    const size_t last = FileSpec.rfind(kSlash);
    if (last == std::string::npos) {
        Path.clear();
        FileName = FileSpec;
    } else {
        Path = FileSpec.substr(0, last + 1);
        FileName = FileSpec.substr(last + 1);
    }
    // No drives here: the drive part is always empty, and the root "/" goes
    // with it as the separator after a drive letter would.
    Drive.clear();
    const size_t firstKept = Path.find_first_not_of(kSlash);
    Path.erase(0, firstKept == std::string::npos ? Path.size() : firstKept);
}

void AbParsePath(const std::string& Path, TStringList& SubPaths) {
    std::string p = Path;
    if (!p.empty() && p.back() == kSlash) p.pop_back();
    if (p.empty()) return;
    size_t start = 0;
    for (size_t n = 1;; ++n) {
        const size_t b = AbFindNthSlash(p, n);
        SubPaths.push_back(p.substr(start, b - start));
        if (b == p.size()) break;
        start = b + 1;
    }
}

std::string AbGetShortFileSpec(const std::string& Name) {
    std::string drive, path, fileName;
    AbParseFileName(Name, drive, path, fileName);
    TStringList dirs;
    AbParsePath(path, dirs);

    // There are no short names here, so the result is the name as the
    // directory search finds it. A relative name stays relative (to the
    // current directory), an absolute one keeps its root.
    const std::string root = AbGetPathType(Name) == ptAbsolute ? "/" : "";
    std::string result = root;
    std::string probe = root;
    for (const std::string& d : dirs) {
        probe += d;
        std::string found = d;
        // The search never reports "." and "..", and an empty component
        // ("a//b") names the directory before it: check those directly.
        const bool special = d.empty() || d == "." || d == "..";
        const bool exists = special
                                ? AbDirectoryExists(probe)
                                : FindFirstEntry(probe, faHidden | faSysFile | faDirectory, found);
        if (!exists) throw EAbException(kPathNotFound);
        result += found + kSlash;
        probe += kSlash;
    }
    probe += fileName;
    std::string found;
    if (!FindFirstEntry(probe, faReadOnly | faHidden | faSysFile | faArchive, found)) {
        throw EAbFileNotFound();
    }
    return result + found;
}

void AbStripDots(std::string& Name) {
    while (Name.starts_with("../")) Name.erase(0, 3);
}

void AbStripDrive(std::string& Name) {
    std::string drive, path, fileName;
    AbParseFileName(Name, drive, path, fileName);
    Name = path + fileName;
}

void AbUnfixName(std::string& Name) {
    // "/" is already this system's separator; nothing to turn.
    (void)Name;
}

void AbIncFilename(std::string& FileName, uint16_t Value) {
    const std::string number = Format("%.2d", {int64_t{Value % 100}});
    const std::string ext = ExtractFileExt(FileName);
    const std::string head = ext.substr(0, 4);
    std::string newExt = head.size() < 2 ? "." + number : head.substr(0, 2) + number;
    newExt.resize(std::min<size_t>(newExt.size(), 4));
    FileName = FileName.substr(0, FileName.size() - ext.size()) + newExt;
}

// ---------------------------------------------------------------- files and drives

bool AbDirectoryExists(const std::string& Dir) {
    if (Dir.find_first_of("*?") != std::string::npos) return false;
    return DirectoryExists(Dir);
}

void AbCreateDirectory(const std::string& Path) {
    if (AbDirectoryExists(Path)) return;
    // Skip the root of an absolute name; a relative name starts at its first
    // component.
    size_t n = AbGetPathType(Path) == ptAbsolute ? 2 : 1;
    for (;; ++n) {
        const std::string prefix = Path.substr(0, AbFindNthSlash(Path, n));
        if (!prefix.empty() && !AbDirectoryExists(prefix) && !CreateDir(prefix)) {
            const int err = errno;
            // Someone else may have made it meanwhile; and a name with
            // wildcard characters is a legal directory here, which
            // AbDirectoryExists never reports.
            if (!DirectoryExists(prefix)) throw EInOutError(err);
        }
        if (prefix.size() == Path.size()) break;
    }
}

std::string AbGetTempFile(const std::string& Dir, bool Create) {
    const std::string dir = AbDirectoryExists(Dir) ? Dir : GetTempDir();
    if (Create) return CreateTempFileName(dir, kTempPrefix);
    return AbAddBackSlash(dir) + kFixedTempName;
}

std::string AbCreateTempFile(const std::string& Dir) { return AbGetTempFile(Dir, true); }

int64_t AbGetDriveFreeSpace(const std::string& Path) {
    // The file system that holds Path is that of Path itself when it exists
    // (asked once, as an archive is saved after every file), else of its
    // nearest existing directory.
    std::string dir = ExpandFileName(Path);
    int64_t free = 0;
    while (!DiskFreeAt(dir, free)) {
        if (dir.size() <= 1) return DiskFree(dir);
        dir = ExtractFilePath(dir);
        if (dir.size() > 1) dir.pop_back();
    }
    return free;
}

bool AbDriveIsRemovable(const std::string& Path) {
    (void)Path;
    return false;
}

uint32_t AbWriteVolumeLabel(const std::string& Label, char Drive) {
    (void)Label;
    (void)Drive;
    return static_cast<uint32_t>(std::errc::not_supported);
}

void AbSetHandleStreamSize(THandleStream& F, int64_t NewSize) {
    F.SetPosition(NewSize);
    F.SetSize(NewSize);
}

// ---------------------------------------------------------------- lock

void TAbPadLock::SetLocked(bool Value) {
    if (Value) {
        if (IsMultiThread) {
            FCriticalSection.lock();
            FCount.fetch_add(1, std::memory_order_relaxed);
        }
    } else if (FCount.load(std::memory_order_relaxed) > 0) {
        FCount.fetch_sub(1, std::memory_order_relaxed);
        FCriticalSection.unlock();
    }
}
