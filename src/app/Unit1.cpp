#include "app/Unit1.h"

#include <algorithm>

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

std::string RemoveAll(std::string S, char C) {
    S.erase(std::remove(S.begin(), S.end(), C), S.end());
    return S;
}

// A file the search found.
struct TFound {
    std::string Name;
    uint32_t Attr;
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
// gives them. Devices, FIFOs and sockets are found too, to be named as
// skipped.
std::vector<TFound> SearchFiles(const std::string& Directory, const std::string& Filter) {
    std::vector<TFound> found;
    TSearchRec search;
    int result = FindFirst(Directory + Filter, faSysFile, search);
    if (result != 0 && result != ENOENT) throw EJobFailed(Directory, SysErrorMessage(result));
    while (result == 0 && TerminationRequest() == 0) {
        found.push_back({search.Name, search.Attr});
        result = FindNext(search);
    }
    FindClose(search);
    if (TerminationRequest() != 0) throw EAbUserAbort();
    return found;
}

// The stream an entry is compressed into, watched: a failure to write it is
// the archive's (a full disk, a write error) and ends the job; any other
// failure of the entry is its source's and skips the file.
class TWatchedStream : public TStream {
public:
    TWatchedStream(TStream& Target, bool& Failed) : FTarget(Target), FFailed(Failed) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        return Watch([&] { return FTarget.Read(Buffer, Count); });
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        return Watch([&] { return FTarget.Write(Buffer, Count); });
    }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        return Watch([&] { return FTarget.Seek(Offset, Origin); });
    }
    int64_t GetSize() override {
        return Watch([&] { return FTarget.GetSize(); });
    }
    void SetSize(int64_t NewSize) override {
        Watch([&] {
            FTarget.SetSize(NewSize);
            return 0;
        });
    }

private:
    template <typename F>
    auto Watch(F&& Operation) -> decltype(Operation()) {
        try {
            return Operation();
        } catch (...) {
            FFailed = true;
            throw;
        }
    }
    TStream& FTarget;
    bool& FFailed;
};

}  // namespace

std::string WithFullStop(const std::string& Message) {
    return !Message.empty() && Message.back() == '.' ? Message : Message + ".";
}

std::string ItemFailureMessage(TAbErrorClass ErrorClass, int32_t ErrorCode) {
    switch (ErrorClass) {
        case ecRedavure: {
            const std::string text = AbStrRes().GetString(ErrorCode);
            return text.empty() ? "Error " + std::to_string(ErrorCode) : text;
        }
        case ecInOutError:
            return SysErrorMessage(ErrorCode);
        case ecFilerError:
            return "Stream read or write error";
        case ecFileCreateError:
            return "Cannot create file";
        case ecFileOpenError:
            return "Cannot open file";
        default:
            return "Unexpected error";
    }
}

TForm1::TForm1(std::vector<std::string> Args, TForm1View& View)
    : TComponent(nullptr), FArgs(std::move(Args)), FView(View) {
    for (size_t i = 0; i < 7; ++i) FEdits.push_back(i < FArgs.size() ? FArgs[i] : std::string());

    // The stored layout of the window's components.
    AbZipper1 = CreateOwned<TAbZipper>();
    AbZipper1->SetName("AbZipper1");
    AbZipper1->BeginLoading();
    AbZipper1->SetAutoSave(true);
    AbZipper1->SetDOSMode(false);
    AbZipper1->SetStoreOptions({soStripDrive, soRemoveDots, soFreshen, soReplace});
    AbZipper1->OnArchiveProgress = [this](TObject* S, uint8_t P, bool& A) {
        AbZipper1ArchiveProgress(S, P, A);
    };
    AbZipper1->OnArchiveItemProgress = StopOnRequest;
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
    AbUnZipper1->OnArchiveItemProgress = StopOnRequest;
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
    if (OnEntryFailure) {
        OnEntryFailure(Item != nullptr ? Item->GetFileName() : std::string(),
                       ItemFailureMessage(ErrorClass, ErrorCode));
    }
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
    if (FArgs.size() < 4) {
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
        Extract();
        return TJobOutcome::Extracted;
    }
    if (FMode == "-c") {
        Compress();
        return TJobOutcome::Compressed;
    }
    throw EUsageError("Unknown mode switch \"" + FArgs[0] + "\" (use -x or -c)");
}

void TForm1::FileSkipped(const std::string& Path, const std::string& Why) {
    ++FailedEntries;
    if (OnEntryFailure) OnEntryFailure(Path, WithFullStop(Why) + " Skipped");
}

void TForm1::Extract() {
    Label14 = "Entpacke!";
    Label16 = EscapedName(FFilter);
    Label20 = EscapedName(FArchive);
    FView.Repaint(*this);
    // An empty file has no end record: it is no archive, whatever a loader
    // makes of it, and extracting it must not look like a success.
    int error = 0;
    if (ArchiveTargetKind(FArchive, error) == TTargetKind::EmptyFile) {
        throw EJobFailed(FArchive, "Not a ZIP archive (the file is empty)");
    }
    try {
        AbUnZipper1->SetFileName(FArchive);
    } catch (const std::exception& e) {
        throw EJobFailed(FArchive, e.what());
    }
    try {
        AbUnZipper1->SetBaseDirectory(FDirectory);
    } catch (const EAbNoSuchDirectory& e) {
        throw EJobFailed(FDirectory, e.what());
    }
    try {
        AbUnZipper1->ExtractFiles(FFilter);
    } catch (const std::exception& e) {
        throw EJobFailed(FArchive, e.what());
    }
    // A directory that holds fewer entries than its end record counts lost
    // some: those that are there are out, and the job still fails.
    const int32_t missing = AbUnZipper1->GetZipArchive()->GetMissingEntries();
    if (missing > 0) {
        ++FailedEntries;
        if (OnEntryFailure) {
            OnEntryFailure(FArchive, std::to_string(missing) +
                                         (missing == 1 ? " entry" : " entries") +
                                         " that the end record counts are not in the central "
                                         "directory.");
        }
    }
    FView.Close(*this);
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
    const auto isTarget = [&](const std::string& Path) {
        TFileIdentity id;
        return targetExists && FileIdentity(Path, id) && id == targetId;
    };
    // Files are taken from the base directory, whatever directory the pattern searched.
    const std::string base =
        FDirectory.empty() ? std::string() : IncludeTrailingPathDelimiter(FDirectory);
    std::erase_if(found, [&](const TFound& F) { return isTarget(base + F.Name); });
    if (found.empty()) {
        throw EJobFailed(
            target, "No file matches " + FDirectory + FFilter + "; the archive was not written");
    }
    StopForTestAt("searched");

    std::unique_ptr<TArchiveScratch> scratch;
    try {
        scratch = std::make_unique<TArchiveScratch>(target, EmptyArchiveBytes());
    } catch (const std::exception& e) {
        throw EJobFailed(target,
                         std::string("Cannot create the new archive beside it (") + e.what() + ")");
    }
    // A found name holding wildcards is taken as a mask when added; it must
    // not reach the old archive beside the files.
    const std::string targetName = ExtractFileName(ResolveLinks(target));
    const bool targetInDirectory =
        targetExists && SameFile(ExtractFilePath(ResolveLinks(target)) + ".", FDirectory);

    int packed = 0;
    // Outlive the archive, whose insert hook sets them.
    bool archiveFailed = false;
    bool sourceFailed = false;
    try {
        AbZipper1->SetFileName(scratch->GetFileName());
        AbZipper1->SetBaseDirectory(FDirectory);
        AbZipper1->GetZipArchive()->InsertHelper = [&](TObject* S, TAbArchiveItem* I, TStream& O) {
            TWatchedStream watched(O, archiveFailed);
            try {
                AbZipper1->ZipProc(S, I, watched);
            } catch (...) {
                sourceFailed = !archiveFailed;
                throw;
            }
        };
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
            if ((file.Attr & faSysFile) != 0) {
                // Never opened: a FIFO would hang the job, a device would be read for ever.
                FileSkipped(path, "Not a regular file");
            } else {
                archiveFailed = sourceFailed = false;
                try {
                    if (targetInDirectory && file.Name.find_first_of("*?") != std::string::npos) {
                        AbZipper1->AddFilesEx(file.Name, targetName, 0);
                    } else {
                        AbZipper1->AddFiles(file.Name, 0);
                    }
                    ++packed;
                } catch (const std::exception& e) {
                    if (!sourceFailed || TerminationRequest() != 0) throw;
                    FileSkipped(path, e.what());
                }
            }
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
        AbZipper1->SetFileName("");
        StopForTestAt("committing");
        scratch->Commit();
        StopForTestAt("committed");
    } catch (const EJobFailed&) {
        AbZipper1->SetFileName("");
        throw;
    } catch (const std::exception& e) {
        AbZipper1->SetFileName("");
        throw EJobFailed(target, std::string(e.what()) + "; the archive was left as it was");
    }
    FView.PlayAnimation(*this, 1, FFrameCounter + 1);
    StatusText = "Packen fertig!";
    FView.StatusChanged(*this);
    FView.Close(*this);
}
