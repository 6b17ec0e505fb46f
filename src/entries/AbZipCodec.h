// The entry codec the components hand to their archives: the compression
// driver (AbZipPrc), with compression ahead of the archive when a plan is
// made (CompressAhead), and the extraction driver (AbUnZPrc), with decoding
// ahead of the extraction when a plan is made (ExtractAhead).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zip/AbZipEntryCodec.h"

class TAbCompressAhead;
class TAbExtractAhead;
class TExtractDirs;

class TAbZipCodec final : public TAbZipEntryCodec {
public:
    TAbZipCodec();
    ~TAbZipCodec() override;

    void Compress(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) override;
    void Extract(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName) override;
    void ExtractToStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) override;
    void Test(TAbZipArchive& Archive, TAbZipItem& Item) override;
    // Worker threads decode the entries ahead, into memory, and Extract and
    // Test take them in their turn (see ExtractAhead.h).
    void PlanExtraction(TAbZipArchive& Archive,
                        const std::vector<const TAbZipItem*>& Items) override;
    void EndExtraction() override;
    // Entries of the current extraction plan taken decoded from the workers.
    size_t TakenDecoded() const;

    // The files the archive's next entries come from, in its order, named
    // as the archive's base directory takes them: worker threads compress
    // them ahead, and Compress takes their entries from memory, byte for
    // byte what compressing them in turn gives (see CompressAhead.h). A new
    // plan replaces the last; with one worker or no files there is none.
    void Plan(TAbZipArchive& Archive, std::vector<std::string> FileNames);
    // Drops the plan and what its workers compressed.
    void DropPlan();
    // Entries of the current plan taken from the workers' memory.
    size_t TakenAhead() const;

private:
    std::unique_ptr<TAbCompressAhead> FAhead;
    std::unique_ptr<TAbExtractAhead> FExtractAhead;
    std::unique_ptr<TExtractDirs> FExtractDirs;
};
