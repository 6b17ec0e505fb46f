#include "app/Unit1.h"

#include <algorithm>

#include "errors/AbSrMgr.h"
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
        case ecInOutError: return SysErrorMessage(ErrorCode);
        case ecFilerError: return "Stream read or write error";
        case ecFileCreateError: return "Cannot create file";
        case ecFileOpenError: return "Cannot open file";
        default: return "Unexpected error";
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
                                TAbErrorClass ErrorClass, int32_t ErrorCode) {
        EntryFailed(Item, ErrorClass, ErrorCode);
    };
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

void TForm1::Extract() {
    Label14 = "Entpacke!";
    Label16 = FFilter;
    Label20 = FArchive;
    FView.Repaint(*this);
    AbUnZipper1->SetFileName(FArchive);
    AbUnZipper1->SetBaseDirectory(FDirectory);
    AbUnZipper1->ExtractFiles(FFilter);
    FView.Close(*this);
}

void TForm1::Compress() {
    Label14 = "compression";
    Label16 = FFilter;
    DeleteFile(FArchive);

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
    AbZipper1->SetFileName(FArchive);
    AbZipper1->SetBaseDirectory(FDirectory);

    TSearchRec search;
    int found = FindFirst(FDirectory + FFilter, 0, search);
    FView.Repaint(*this);
    while (found == 0 && TerminationRequest() == 0) {
        if (FFrameCounter == kLastLoopFrame) {
            FView.Repaint(*this);
            FFrameCounter = 1;
        }
        FView.PlayAnimation(*this, FFrameCounter, FFrameCounter + 1);
        ++FFrameCounter;
        Label20 = search.Name;
        FView.RepaintFilePointer(*this);
        AbZipper1->AddFiles(search.Name, 0);
        found = FindNext(search);
    }
    FindClose(search);
    FView.PlayAnimation(*this, 1, FFrameCounter + 1);
    StatusText = "Packen fertig!";
    FView.StatusChanged(*this);
    FView.Close(*this);
}
