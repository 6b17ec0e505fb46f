// The entry codec the components hand to their archives: the compression
// driver (AbZipPrc), with compression ahead of the archive when a plan is
// made (CompressAhead), and the extraction driver (AbUnZPrc).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zip/AbZipEntryCodec.h"

class TAbCompressAhead;

class TAbZipCodec final : public TAbZipEntryCodec {
public:
    TAbZipCodec();
    ~TAbZipCodec() override;

    void Compress(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) override;
    void Extract(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName) override;
    void ExtractToStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) override;
    void Test(TAbZipArchive& Archive, TAbZipItem& Item) override;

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
};
