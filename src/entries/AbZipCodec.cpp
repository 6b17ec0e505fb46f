/*
 * TAbZipCodec routes the archive's compress, extract and test requests to the entry drivers, first
 * offering each to the work its plans did ahead. Compress asks the compress-ahead plan made by
 * Plan for the entry, and compresses it in turn only when the plan has none. Extract and Test pass
 * the extraction plan and the shared directories that PlanExtraction made to the unzip driver.
 * Both plans live until replaced, dropped by DropPlan or EndExtraction, or the codec is destroyed.
 */
#include "entries/AbZipCodec.h"

#include "entries/AbUnZPrc.h"
#include "entries/AbZipPrc.h"
#include "entries/CompressAhead.h"
#include "entries/ExtractAhead.h"
#include "entries/ExtractTarget.h"
#include "zip/AbZipArchive.h"

TAbZipCodec::TAbZipCodec() = default;
TAbZipCodec::~TAbZipCodec() = default;

void TAbZipCodec::Compress(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) {
    // Take returning false, for an item the plan does not hold, sends the entry through AbZip on
    // this thread instead.
    if (FAhead != nullptr &&
        FAhead->Take(ZipSettingsOf(Archive), Item.GetDiskName(), Item, Out, Archive.OnProgress)) {
        return;
    }
    AbZip(Archive, Item, Out);
}

void TAbZipCodec::Extract(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName) {
    if (FExtractAhead != nullptr) FExtractAhead->WriteFilesAhead();
    AbUnzip(Archive, Item, NewName, FExtractAhead.get(), FExtractDirs.get());
}

void TAbZipCodec::ExtractToStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) {
    AbUnzipToStream(Archive, Item, &Out);
}

void TAbZipCodec::Test(TAbZipArchive& Archive, TAbZipItem& Item) {
    AbTestZipItem(Archive, Item, FExtractAhead.get());
}

void TAbZipCodec::PlanExtraction(TAbZipArchive& Archive,
                                 const std::vector<const TAbZipItem*>& Items) {
    // The last plan is always dropped first, so an empty item list leaves no plan at all.
    FExtractAhead.reset();
    FExtractDirs.reset();
    if (Items.empty()) return;
    // The run's entries share the directories they are walked into.
    FExtractDirs = std::make_unique<TExtractDirs>();
    // One thread: no workers, but the entries are still read in one piece
    // each, on the calling thread, when their turn comes.
    const int budget = kfx::pool::ThreadBudget();
    FExtractAhead = std::make_unique<TAbExtractAhead>(Archive, Items, budget > 1 ? budget : 0);
}

void TAbZipCodec::EndExtraction() {
    FExtractAhead.reset();
    FExtractDirs.reset();
}

size_t TAbZipCodec::TakenDecoded() const {
    return FExtractAhead != nullptr ? FExtractAhead->TakenAhead() : 0;
}

void TAbZipCodec::Plan(TAbZipArchive& Archive, std::vector<std::string> FileNames) {
    // A new plan always replaces the last one, even when no new plan is made below.
    FAhead.reset();
    const int workers = CompressAheadWorkers();
    if (workers <= 1 || FileNames.empty()) return;
    FAhead =
        std::make_unique<TAbCompressAhead>(ZipSettingsOf(Archive), std::move(FileNames), workers);
}

void TAbZipCodec::DropPlan() { FAhead.reset(); }

size_t TAbZipCodec::TakenAhead() const { return FAhead != nullptr ? FAhead->TakenAhead() : 0; }
