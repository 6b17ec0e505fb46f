#include "app/Unit1.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/EntryMessages.h"
#include "app/EscapedName.h"
#include "errors/AbExcept.h"
#include "errors/AbSrMgr.h"
#include "platform/ArchiveTarget.h"
#include "platform/Console.h"

namespace {

// Each working text of the driver holds at most this many characters; a
// longer one is refused rather than cut.
constexpr size_t kMaxText = 254;
// The search animation's frames run from 1 to this; then the window is repainted.
constexpr int32_t kLastLoopFrame = 22;

std::string ToLowerAscii(std::string S) {
    for (char& c : S) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return S;
}

void CheckLength(const std::string& Text, const std::string& What) {
    if (Text.size() > kMaxText) {
        throw EUsageError(What + " is longer than " + std::to_string(kMaxText) + " characters");
    }
}

struct TLevelRow {
    const char* Text;
    TAbZipDeflationOption Option;
    const char* Label;
};
constexpr TLevelRow kLevels[] = {
    {"-m0", doSuperFast, "standard"},
    {"-m1", doFast, "gute"},
    {"-m2", doNormal, "sehr gute"},
    {"-m3", doMaximum, "maximal"},
};
constexpr TLevelRow kDefaultLevel = {"", doFast, "standard"};

// Byte counts that an archive declares may be anything up to 2^63 - 1 each;
// their sums stop at the largest count instead of wrapping.
int64_t AddBytes(int64_t Sum, int64_t Bytes) {
    int64_t result = 0;
    if (Bytes <= 0) return Sum;
    return __builtin_add_overflow(Sum, Bytes, &result) ? INT64_MAX : result;
}

std::string RemoveAll(std::string S, char C) {
    S.erase(std::remove(S.begin(), S.end(), C), S.end());
    return S;
}

// A file the search found.
struct TFound {
    std::string Name;  // relative to the job's directory, the filter's folder part included
    uint32_t Attr;
    int64_t Size;
    TFileIdentity Identity;
    int LinkError;  // a link that cannot be followed: why
};

// The end record of an archive without entries: what a scratch file holds
// until the first file is packed, so that it opens as the empty archive it is.
std::string EmptyArchiveBytes() {
    TMemoryStream bytes;
    TAbZipDirectoryFileFooter().SaveToStream(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.Memory()),
                       static_cast<size_t>(bytes.GetSize()));
}

// Every file the pattern DIR + FILTER finds, in the order the file system
// gives them, named from DIR: a filter's folder part ("sub/*.txt") stays in
// the name, which is the file that will be packed and the name it is stored
// under. Devices, FIFOs, sockets and links that lead nowhere are found too,
// to be named as skipped.
std::vector<TFound> SearchFiles(const std::string& Directory, const std::string& Filter) {
    std::vector<TFound> found;
    std::string folder = ExtractFilePath(Filter);
    // "./" names the directory itself, and is no part of a stored name.
    while (folder.starts_with("./")) folder.erase(0, 2);
    TSearchRec search;
    int result = FindFirst(Directory + Filter, faSysFile | faSymLink, search);
    if (result != 0 && result != ENOENT) throw EJobFailed(Directory, SysErrorMessage(result));
    while (result == 0 && TerminationRequest() == 0) {
        found.push_back(
            {folder + search.Name, search.Attr, search.Size, search.Identity, search.LinkError});
        result = FindNext(search);
    }
    FindClose(search);
    if (TerminationRequest() != 0) throw EAbUserAbort();
    return found;
}

// Whether a file's failure to be packed is its own (it could not be opened
// or read, it changed): the file is then skipped and the job goes on. A
// failure to write the archive ends the job: the compressor raises it as a
// full stream, and the save refuses an archive the disk cannot hold before
// it writes.
bool IsSourceFailure(const std::exception& E) {
    return dynamic_cast<const EAbUserAbort*>(&E) == nullptr &&
           dynamic_cast<const EAbZipStreamFull*>(&E) == nullptr &&
           std::string_view(E.what()) != SArchiveTooLarge;
}

}  // namespace

std::string WithFullStop(const std::string& Message) {
    return !Message.empty() && Message.back() == '.' ? Message : Message + ".";
}

TForm1::TForm1(std::vector<std::string> Args, TForm1View& View)
    : TComponent(nullptr), FArgs(std::move(Args)), FView(View) {
    for (size_t i = 0; i < 7; ++i) FEdits.push_back(i < FArgs.size() ? FArgs[i] : std::string());

    // Within an entry the view gets its turn too (a large file takes a
    // while), and a request to end stops the entry.
    const auto itemProgress = [this](TObject* S, TAbArchiveItem* I, uint8_t P, bool& A) {
        FView.Idle(*this);
        StopOnRequest(S, I, P, A);
        UnitProgress(P);
    };
    // The stored layout of the window's components.
    AbZipper1 = CreateOwned<TAbZipper>();
    AbZipper1->SetName("AbZipper1");
    AbZipper1->BeginLoading();
    AbZipper1->SetAutoSave(true);
    AbZipper1->SetDOSMode(false);
    AbZipper1->SetStoreOptions({soStripDrive, soRemoveDots, soFreshen, soReplace});
    // Peers then restore the files' times exactly in any time zone.
    AbZipper1->SetStoreUtcTimes(true);
    AbZipper1->OnArchiveProgress = [this](TObject* S, uint8_t P, bool& A) {
        AbZipper1ArchiveProgress(S, P, A);
    };
    AbZipper1->OnArchiveItemProgress = itemProgress;
    AbZipper1->EndLoading();

    AbZipBrowser1 = CreateOwned<TAbZipBrowser>();
    AbZipBrowser1->SetName("AbZipBrowser1");

    AbUnZipper1 = CreateOwned<TAbUnZipper>();
    AbUnZipper1->SetName("AbUnZipper1");
    AbUnZipper1->BeginLoading();
    AbUnZipper1->SetExtractOptions({eoCreateDirs, eoRestorePath});
    AbUnZipper1->OnArchiveProgress = [this](TObject* S, uint8_t P, bool& A) {
        AbUnZipper1ArchiveProgress(S, P, A);
    };
    AbUnZipper1->OnArchiveItemProgress = itemProgress;
    // Called before each entry is extracted: the previous one is done.
    AbUnZipper1->OnConfirmProcessItem = [this](TObject*, TAbArchiveItem* Item, TAbProcessType,
                                               bool&) {
        EndUnit();
        BeginUnit(Item->GetUncompressedSize());
    };
    AbUnZipper1->EndLoading();

    AbZipKit1 = CreateOwned<TAbZipKit>();
    AbZipKit1->SetName("AbZipKit1");
    AbZipKit1->SetAutoSave(false);
    AbZipKit1->SetDOSMode(false);
    AbZipKit1->SetExtractOptions({});

    // Entries that fail are reported, and make the job's outcome a failure,
    // while the rest of the job goes on.
    const auto failure = [this](TObject*, TAbArchiveItem* Item, TAbProcessType,
                                TAbErrorClass ErrorClass,
                                int32_t ErrorCode) { EntryFailed(Item, ErrorClass, ErrorCode); };
    AbZipper1->OnProcessItemFailure = failure;
    AbUnZipper1->OnProcessItemFailure = failure;
}

TForm1::~TForm1() = default;

void TForm1::EntryFailed(TAbArchiveItem* Item, TAbErrorClass ErrorClass, int32_t ErrorCode) {
    ++FailedEntries;
    if (!OnEntryFailure) return;
    TFailureContext context;
    context.PasswordGiven = FPasswordGiven;
    context.PasswordAsked = FPasswordAsked;
    std::string name = Item != nullptr ? Item->GetFileName() : std::string();
    if (Item != nullptr && name.empty() && AbUnZipper1->GetZipArchive() != nullptr) {
        name = UnnamedEntryLabel(AbUnZipper1->GetZipArchive()->FindItem(Item));
    }
    OnEntryFailure(name, EntryFailureMessage(Item, ErrorClass, ErrorCode, context));
}

double TOverallProgress::Remaining() const {
    if (BytesDone <= 0 || Elapsed < 1) return -1;
    return Elapsed * static_cast<double>(BytesTotal - BytesDone) / static_cast<double>(BytesDone);
}

TOverallProgress TForm1::GetOverallProgress() const {
    TOverallProgress now = FOverall;
    if (now.FilesTotal == 0) return now;
    if (FUnitBytes > 0) {
        now.BytesDone = AddBytes(
            now.BytesDone, FUnitBytes / 100 * FUnitPercent + FUnitBytes % 100 * FUnitPercent / 100);
    }
    now.BytesDone = std::min(now.BytesDone, now.BytesTotal);
    now.Elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - FStarted).count();
    return now;
}

void TForm1::BeginUnit(int64_t Bytes) {
    FUnitBytes = std::max<int64_t>(Bytes, 0);
    FUnitPercent = 0;
}

void TForm1::UnitProgress(uint8_t Percent) {
    if (FUnitBytes < 0) return;
    FUnitPercent = Percent;
    FView.StatusChanged(*this);
}

void TForm1::EndUnit() {
    if (FUnitBytes < 0) return;
    ++FOverall.FilesDone;
    FOverall.BytesDone = AddBytes(FOverall.BytesDone, FUnitBytes);
    FUnitBytes = -1;
}

void TForm1::TagSelected(TAbCustomZipBrowser& Component) {
    Component.ClearTags();
    Component.TagItems(FFilter);
    FOverall = {};
    for (int32_t i = 0; i < Component.GetCount(); ++i) {
        const TAbZipItem* item = Component.GetItem(i);
        if (!item->GetIsTagged()) continue;
        ++FOverall.FilesTotal;
        FOverall.BytesTotal = AddBytes(FOverall.BytesTotal, item->GetUncompressedSize());
    }
    FStarted = std::chrono::steady_clock::now();
}

void TForm1::AbZipper1ArchiveProgress(TObject*, uint8_t Progress, bool& Abort) {
    StatusText = "Working on file... " + std::to_string(Progress) + "% ready.";
    FView.StatusChanged(*this);
    if (TerminationRequest() != 0) Abort = true;
}

void TForm1::AbUnZipper1ArchiveProgress(TObject*, uint8_t Progress, bool& Abort) {
    StatusText = "Working on file... " + std::to_string(Progress) + "% extracted.";
    FView.StatusChanged(*this);
    if (TerminationRequest() != 0) Abort = true;
}

void TForm1::Button1Click(TObject*) {
    std::vector<std::string> chosen;
    if (FView.ExecuteOpenDialog(chosen)) {
        for (const std::string& path : chosen) {
            // Writing the name saves and closes the archive, and opens it again.
            AbZipper1->SetFileName("test.zip");
            // The file chosen, even when its name would read as a mask.
            AbZipper1->AddFoundFile(path);
            ListBox1.push_back(path);
            FView.ListBoxChanged(*this);
        }
    }
    // The browser has no file name, so this lists nothing; it is the
    // handler's last step all the same.
    for (int32_t i = 0; i < AbZipBrowser1->GetCount(); ++i) {
        ListBox1.push_back(AbZipBrowser1->GetItem(i)->GetFileName());
    }
    FView.ListBoxChanged(*this);
}

void TForm1::StopOnRequest(TObject*, TAbArchiveItem*, uint8_t, bool& Abort) {
    // An abort inside an entry puts the archive back as it was before the
    // entry, or removes the entry's scratch file.
    if (TerminationRequest() != 0) Abort = true;
}

std::string TForm1::TimestampName(const std::string& ArchiveText, const TDateTime& When) {
    const std::string rest = ArchiveText.substr(1);
    const std::string stem = rest.substr(0, rest.find('.'));
    const std::string time = RemoveAll(TimeToStr(When), ':');
    const std::string date = RemoveAll(DateToStr(When), '.');
    return stem + "-" + time + date + ".zip";
}

TJobOutcome TForm1::FormActivate() {
    if (FActivated) throw EUsageError("The job has already run");
    FActivated = true;
    const std::string first = FArgs.empty() ? std::string() : ToLowerAscii(FArgs[0]);
    // A word too many is a mistyped command: run without it, the job would
    // not be the one that was asked for.
    if ((first == "-l" || first == "-t") && FArgs.size() > 3) {
        throw EUsageError(FArgs[0] + " takes an archive and at most one filter; " +
                          std::to_string(FArgs.size() - 1) + " arguments were given");
    }
    if (FArgs.size() > 5) {
        throw EUsageError("Too many arguments: nothing may follow the level (\"" + FArgs[4] +
                          "\")");
    }
    if (FArgs.size() < 4) {
        // Forms that would show the usage: asking for it, for the version,
        // or an archive to list or test (with a filter or without).
        if (FArgs.size() == 1 && (first == "--help" || first == "--version")) {
            FView.Close(*this);
            return first == "--help" ? TJobOutcome::HelpShown : TJobOutcome::VersionShown;
        }
        if (FArgs.size() >= 2 && (first == "-l" || first == "-t")) {
            for (size_t i = 0; i < FArgs.size(); ++i) {
                CheckLength(FArgs[i], "Argument " + std::to_string(i + 1));
            }
            FMode = first;
            FArchive = FArgs[1];
            FFilter = FArgs.size() > 2 ? FArgs[2] : std::string("*");
            if (FMode == "-l") {
                List();
                return TJobOutcome::Listed;
            }
            FindPassword();
            Test();
            return TJobOutcome::Tested;
        }
        FView.ShowUsage(*this);
        FView.Close(*this);
        return TJobOutcome::UsageShown;
    }
    for (size_t i = 0; i < std::min<size_t>(FArgs.size(), 5); ++i) {
        CheckLength(FArgs[i], "Argument " + std::to_string(i + 1));
    }
    // The switches compare without case; names keep theirs, since they name files.
    FMode = ToLowerAscii(FArgs[0]);
    FDirectory = FArgs[1];
    FFilter = FArgs[2];
    FArchive = FArgs[3];
    FLevel = FArgs.size() > 4 ? ToLowerAscii(FArgs[4]) : std::string();
    CheckLength(FDirectory + FFilter, "The search pattern");

    if (FMode == "-x") {
        FindPassword();
        Extract();
        return TJobOutcome::Extracted;
    }
    if (FMode == "-c") {
        Compress();
        return TJobOutcome::Compressed;
    }
    throw EUsageError("Unknown mode switch \"" + FArgs[0] + "\" (use -x or -c)");
}

void TForm1::OpenForReading(TAbCustomZipBrowser& Component) {
    int error = 0;
    switch (ArchiveTargetKind(FArchive, error)) {
        case TTargetKind::Absent:
            throw EJobFailed(FArchive, SysErrorMessage(ENOENT));
        case TTargetKind::DanglingLink:
            throw EJobFailed(FArchive, "A symbolic link to nothing");
        case TTargetKind::Unreachable:
            throw EJobFailed(FArchive, SysErrorMessage(error));
        case TTargetKind::NotAFile:
            throw EJobFailed(FArchive, "Not a regular file");
        case TTargetKind::EmptyFile:
            // An empty file has no end record: it is no archive, whatever a
            // loader makes of it, and reading it must not look like a success.
            throw EJobFailed(FArchive, "Not a ZIP archive (the file is empty)");
        case TTargetKind::File:
            break;
    }
    try {
        Component.SetFileName(FArchive);
    } catch (const std::exception& e) {
        // A load that failed on a damaged record says which, and where.
        const TAbZipArchive* archive = Component.GetZipArchive();
        const std::string record = archive != nullptr ? archive->GetDamagedRecord() : "";
        Component.SetFileName("");
        throw EJobFailed(FArchive, record.empty() ? std::string(e.what())
                                                  : e.what() + std::string(" (") + record + ")");
    }
}

void TForm1::FindPassword() {
    std::string password;
    if (const char* given = std::getenv(kPasswordVariable); given != nullptr) password = given;
    if (password.empty() && StdInIsTerminal()) {
        // Asked only when an entry the job will read needs one. An archive
        // that cannot be opened fails the job itself, with its reason.
        bool needed = false;
        try {
            OpenForReading(*AbZipBrowser1);
            AbZipBrowser1->TagItems(FFilter);
            for (int32_t i = 0; i < AbZipBrowser1->GetCount() && !needed; ++i) {
                const TAbZipItem* item = AbZipBrowser1->GetItem(i);
                needed = item->GetIsTagged() && item->GetIsEncrypted();
            }
        } catch (const std::exception&) {
        }
        AbZipBrowser1->SetFileName("");
        if (needed) {
            FPasswordAsked = ReadPasswordFromTerminal(
                "kofferix: " + EscapedName(FArchive) + ": password: ", password);
        }
        if (TerminationRequest() != 0) throw EAbUserAbort();
    }
    FPasswordGiven = !password.empty();
    AbUnZipper1->SetPassword(password);
}

void TForm1::FileSkipped(const std::string& Path, const std::string& Why) {
    ++FailedEntries;
    if (OnEntryFailure) OnEntryFailure(Path, WithFullStop(Why) + " Skipped");
}

void TForm1::StartReading(const std::string& WorkMode) {
    Label14 = WorkMode;
    Label16 = EscapedName(FFilter);
    Label20 = EscapedName(FArchive);
    FView.Repaint(*this);
    OpenForReading(*AbUnZipper1);
}

void TForm1::Extract() {
    StartReading("Entpacke!");
    try {
        AbUnZipper1->SetBaseDirectory(FDirectory);
    } catch (const EAbNoSuchDirectory& e) {
        throw EJobFailed(FDirectory, e.what());
    }
    TagSelected(*AbUnZipper1);
    try {
        AbUnZipper1->ExtractFiles(FFilter);
    } catch (const std::exception& e) {
        throw EJobFailed(FArchive, e.what());
    }
    EndUnit();
    ReportMissingEntries(*AbUnZipper1);
    FView.Close(*this);
}

// A directory that holds fewer entries than its end record counts lost some:
// those that are there are read, and the job still fails.
void TForm1::ReportMissingEntries(TAbCustomZipBrowser& Component) {
    const int32_t missing = Component.GetZipArchive()->GetMissingEntries();
    if (missing <= 0) return;
    ++FailedEntries;
    if (OnEntryFailure) {
        OnEntryFailure(FArchive, std::to_string(missing) + (missing == 1 ? " entry" : " entries") +
                                     " that the end record counts are not in the central "
                                     "directory.");
    }
}

namespace {

std::string Padded(const std::string& Text, size_t Width, bool Right) {
    if (Text.size() >= Width) return Text;
    const std::string pad(Width - Text.size(), ' ');
    return Right ? pad + Text : Text + pad;
}

// The DOS date and time words as yyyy-mm-dd hh:mm:ss.
std::string DosStamp(uint16_t Date, uint16_t Time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (Date >> 9),
                  (Date >> 5) & 15u, Date & 31u, Time >> 11, (Time >> 5) & 63u, (Time & 31u) * 2);
    return text;
}

std::string Hex8(uint32_t Value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", Value);
    return text;
}

std::string Count(int64_t N, const char* One, const char* Many) {
    return std::to_string(N) + " " + (N == 1 ? One : Many);
}

}  // namespace

// One line per entry the filter selects, in the archive's order, columns
// separated by blanks and the name last (escaped, so that a name cannot
// forge a line), then a total line: what scripts read.
void TForm1::List() {
    OpenForReading(*AbZipBrowser1);
    // The selection alone: a listing reports no progress, so it needs none
    // of the totals a job keeps for it.
    AbZipBrowser1->ClearTags();
    AbZipBrowser1->TagItems(FFilter);
    std::string out =
        "    Length      Packed  Method     Date       Time      CRC-32    Enc  Name\n"
        "----------  ----------  ---------  -------------------  --------  ---  ----\n";
    // The totals of sizes an archive declares: up to 2^31 entries of up to
    // 2^63 - 1 bytes each, summed without overflow and printed exactly.
    using TTotal = unsigned __int128;
    const auto totalText = [](TTotal Value) {
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(Value % 10)));
            Value /= 10;
        } while (Value != 0);
        return digits;
    };
    TTotal length = 0, packed = 0;
    int64_t entries = 0;
    // The local time of the entry's UTC time when it carries one, so that
    // the column shows what extraction here gives; else its DOS fields.
    const auto stamp = [](const TAbZipItem& Item) -> std::string {
        const std::optional<TUtcTime> utc = ItemUtcModTime(Item);
        if (!utc) return DosStamp(Item.GetLastModFileDate(), Item.GetLastModFileTime());
        const TDateTime local = UnixToLocal(utc->Seconds);
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.Year, local.Month,
                      local.Day, local.Hour, local.Minute, local.Second);
        return text;
    };
    for (int32_t i = 0; i < AbZipBrowser1->GetCount(); ++i) {
        const TAbZipItem* item = AbZipBrowser1->GetItem(i);
        if (!item->GetIsTagged()) continue;
        const int64_t size = item->GetUncompressedSize();
        const int64_t stored = item->GetCompressedSize();
        length += static_cast<uint64_t>(std::max<int64_t>(size, 0));
        packed += static_cast<uint64_t>(std::max<int64_t>(stored, 0));
        ++entries;
        out += Padded(std::to_string(size), 10, true) + "  " +
               Padded(std::to_string(stored), 10, true) + "  " +
               Padded(MethodName(static_cast<uint16_t>(item->GetCompressionMethod())), 9, false) +
               "  " + stamp(*item) + "  " + Hex8(item->GetCRC32()) + "  " +
               (item->GetIsEncrypted() ? "yes" : "no ") + "  " + EscapedName(item->GetFileName()) +
               "\n";
        // Listed as it is, and the listing fails: nothing could be extracted under it.
        if (item->GetFileName().empty()) {
            ++FailedEntries;
            if (OnEntryFailure) {
                OnEntryFailure(UnnamedEntryLabel(i),
                               EntryFailureMessage(item, ecRedavure, kErrUnsafeName, {}));
            }
        }
        if (out.size() >= 65536) {
            WriteStdOut(out);
            out.clear();
        }
    }
    out += "----------  ----------                                                 ----\n" +
           Padded(totalText(length), 10, true) + "  " + Padded(totalText(packed), 10, true) + "  " +
           Count(entries, "entry", "entries") + "\n";
    WriteStdOut(out);
    ReportMissingEntries(*AbZipBrowser1);
    AbZipBrowser1->SetFileName("");
    FView.Close(*this);
}

// Every entry the filter selects goes through the component's test (local
// header against the central one, then the data decoded and their CRC
// checked, nothing written). A failing entry is reported and the test goes
// on; a summary follows on standard output.
void TForm1::Test() {
    StartReading("Teste!");
    TagSelected(*AbUnZipper1);
    TAbZipArchive& archive = *AbUnZipper1->GetZipArchive();
    int64_t failed = 0;
    const int64_t total = FOverall.FilesTotal;
    try {
        for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
            TAbArchiveItem* item = archive.GetItem(i);
            if (!item->GetIsTagged()) continue;
            BeginUnit(item->GetUncompressedSize());
            Label20 = EscapedName(item->GetFileName());
            FView.RepaintFilePointer(*this);
            try {
                AbUnZipper1->TestAt(i);
            } catch (const EAbUserAbort&) {
                throw;
            } catch (const std::exception& e) {
                if (TerminationRequest() != 0) throw;
                TAbErrorClass errorClass = ecOther;
                int32_t errorCode = 0;
                AbConvertException(e, errorClass, errorCode);
                ++failed;
                EntryFailed(item, errorClass, errorCode);
            }
            EndUnit();
            StatusText = "Working on file... " +
                         std::to_string(AbPercentage(static_cast<int32_t>(FOverall.FilesDone),
                                                     static_cast<int32_t>(total))) +
                         "% tested.";
            FView.StatusChanged(*this);
        }
    } catch (const std::exception& e) {
        throw EJobFailed(FArchive, e.what());
    }
    ReportMissingEntries(*AbUnZipper1);
    FView.Close(*this);
    WriteStdOut(EscapedName(FArchive) + ": " + Count(total, "entry", "entries") + " tested, " +
                (failed == 0 ? std::string("all sound") : std::to_string(failed) + " failed") +
                ".\n");
}

// The target is replaced only by a new archive, and only when it is an
// archive or nothing: anything else is refused before a byte is written.
void TForm1::CheckTarget(const std::string& Target) {
    int error = 0;
    switch (ArchiveTargetKind(Target, error)) {
        case TTargetKind::Absent:
        case TTargetKind::EmptyFile:
            return;
        case TTargetKind::NotAFile:
            throw EJobFailed(Target, "Not a regular file; nothing was written");
        case TTargetKind::DanglingLink:
            throw EJobFailed(Target, "A symbolic link to nothing; nothing was written");
        case TTargetKind::Unreachable:
            throw EJobFailed(Target, SysErrorMessage(error));
        case TTargetKind::File:
            break;
    }
    // A file with content is replaced only when it is a ZIP archive: a
    // mistyped name must not destroy a document, or a source of the job.
    try {
        AbZipBrowser1->SetFileName(Target);
        AbZipBrowser1->SetFileName("");
    } catch (const std::exception& e) {
        AbZipBrowser1->SetFileName("");
        throw EJobFailed(Target,
                         std::string("Not a ZIP archive (") + e.what() + "); nothing was written");
    }
}

// The new archive is built under a scratch name beside the target and
// renamed over it only when complete. Until then the target is as it was:
// a job that fails, is stopped or killed at any point leaves the old archive
// byte for byte, and removes its scratch file (a killed one leaves it for
// the next job to remove). Files that cannot be packed are named and
// skipped; a job that packs nothing writes nothing.
void TForm1::Compress() {
    Label14 = "compression";
    Label16 = EscapedName(FFilter);

    const TLevelRow* level = &kDefaultLevel;
    for (const TLevelRow& row : kLevels) {
        if (FLevel == row.Text) level = &row;
    }
    AbZipper1->SetDeflationOption(level->Option);
    Label18 = level->Label;
    AbZipper1->SetCompressionMethodToUse(smBestMethod);

    if (!FArchive.empty() && FArchive[0] == '*') {
        FArchive = TimestampName(FArchive, Now());
        CheckLength(FArchive, "The archive name");
    }
    const std::string target = FArchive;
    CheckTarget(target);
    if (!DirectoryExists(FDirectory)) throw EJobFailed(FDirectory, EAbNoSuchDirectory().what());

    // The whole search first: what matches nothing writes nothing.
    std::vector<TFound> found = SearchFiles(FDirectory, FFilter);
    // The old archive in the directory it replaces is not a file to pack.
    TFileIdentity targetId;
    const bool targetExists = FileIdentity(target, targetId);
    // The search's look at each file tells which one is the old archive.
    const std::string base =
        FDirectory.empty() ? std::string() : IncludeTrailingPathDelimiter(FDirectory);
    const auto isTarget = [&](const TFound& F) {
        return targetExists && F.LinkError == 0 && F.Identity == targetId;
    };
    std::erase_if(found, isTarget);
    if (found.empty()) {
        // Hidden files are left out without a word otherwise.
        TSearchRec probe;
        const bool hiddenOnly = FindFirst(FDirectory + FFilter, faHidden | faSysFile, probe) == 0;
        FindClose(probe);
        const std::string hint =
            hiddenOnly ? " but names that begin with \".\", which only a filter that begins "
                         "with \".\" finds"
                       : std::string();
        throw EJobFailed(target, "No file matches " + FDirectory + FFilter + hint +
                                     "; the archive was not written");
    }
    FOverall = {};
    const auto packable = [](const TFound& F) { return (F.Attr & (faSysFile | faSymLink)) == 0; };
    for (const TFound& file : found) {
        ++FOverall.FilesTotal;
        if (packable(file)) FOverall.BytesTotal = AddBytes(FOverall.BytesTotal, file.Size);
    }
    FStarted = std::chrono::steady_clock::now();
    StopForTestAt("searched");

    std::unique_ptr<TArchiveScratch> scratch;
    try {
        scratch = std::make_unique<TArchiveScratch>(target, EmptyArchiveBytes());
    } catch (const std::exception& e) {
        throw EJobFailed(target,
                         std::string("Cannot create the new archive beside it (") + e.what() + ")");
    }
    int packed = 0;
    try {
        AbZipper1->SetFileName(scratch->GetFileName());
        AbZipper1->SetBaseDirectory(FDirectory);
        // The scratch file serves no one before the job commits: the central
        // directory is written once, at the end, not again after every file.
        AbZipper1->GetZipArchive()->SetDirectoryDeferred(true);
        // Workers compress the files ahead of the archive, which takes them in
        // this order; every byte of the archive is as without them.
        std::vector<std::string> plan;
        plan.reserve(found.size());
        for (const TFound& file : found) {
            if (packable(file)) plan.push_back(file.Name);
        }
        AbZipper1->CompressAhead(std::move(plan));
        StopForTestAt("created");
        FView.Repaint(*this);
        int tried = 0;
        for (const TFound& file : found) {
            if (TerminationRequest() != 0) break;
            if (FFrameCounter == kLastLoopFrame) {
                FView.Repaint(*this);
                FFrameCounter = 1;
            }
            FView.PlayAnimation(*this, FFrameCounter, FFrameCounter + 1);
            ++FFrameCounter;
            Label20 = EscapedName(file.Name);
            FView.RepaintFilePointer(*this);
            const std::string path = base + file.Name;
            BeginUnit(packable(file) ? file.Size : 0);
            int32_t namesake = -1;
            if (file.LinkError != 0) {
                FileSkipped(path, file.LinkError == ENOENT
                                      ? std::string("A symbolic link to nothing")
                                      : "A symbolic link that cannot be followed (" +
                                            SysErrorMessage(file.LinkError) + ")");
            } else if ((file.Attr & faSysFile) != 0) {
                // Never opened: a FIFO would hang the job, a device would be read for ever.
                FileSkipped(path, "Not a regular file");
            } else if ((namesake = AbZipper1->FindFile(
                            AbZipper1->GetZipArchive()->FixName(file.Name))) >= 0) {
                // The archive tells names apart without regard to case, as the
                // systems that extract it may: the second file would otherwise
                // vanish silently (taken as the first one, to freshen).
                FileSkipped(
                    path,
                    "Its name differs only in case from " +
                        EscapedName(AbZipper1->GetZipArchive()->GetItem(namesake)->GetFileName()) +
                        ", which is packed already");
            } else {
                try {
                    AbZipper1->AddFoundFile(file.Name);
                    ++packed;
                } catch (const std::exception& e) {
                    if (!IsSourceFailure(e) || TerminationRequest() != 0) throw;
                    FileSkipped(path, e.what());
                }
            }
            EndUnit();
            StopForTestAt("packed-" + std::to_string(++tried));
        }
        if (TerminationRequest() != 0) throw EAbUserAbort();
        if (packed == 0) {
            throw EJobFailed(target, "No file of " + FDirectory + FFilter +
                                         " could be packed; the archive was not written");
        }
        // Nothing should be pending; should something be, its failure must
        // show here, not be swallowed by the close.
        AbZipper1->Save();
        AbZipper1->GetZipArchive()->CompleteDirectory();
        AbZipper1->SetFileName("");
        StopForTestAt("committing");
        scratch->Commit();
        StopForTestAt("committed");
    } catch (const EJobFailed&) {
        AbZipper1->SetFileName("");
        throw;
    } catch (const std::exception& e) {
        AbZipper1->SetFileName("");
        // The save refuses an archive that the disk's free space cannot hold
        // before it writes a byte; the disk is the cause, not the archive.
        const int error =
            std::string_view(e.what()) == SArchiveTooLarge ? ENOSPC : AbSystemErrorOf(e);
        const std::string reason = error != 0 && SysErrorMessage(error) != e.what()
                                       ? " (" + SysErrorMessage(error) + ")"
                                       : std::string();
        throw EJobFailed(target, e.what() + reason + "; the archive was left as it was");
    }
    FView.PlayAnimation(*this, 1, FFrameCounter + 1);
    StatusText = "Packen fertig!";
    FView.StatusChanged(*this);
    FView.Close(*this);
}
