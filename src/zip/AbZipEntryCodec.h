// The seam between the ZIP archive and the per-entry workers: what the
// archive asks of whoever turns an entry's stored bytes into data and back.
// The archive knows only this interface; the workers that implement it live
// a layer up and are handed in by the components, so that a job's work runs
// downward through the layers and never climbs back up at run time.
#pragma once

#include <string>
#include <vector>

#include "platform/Classes.h"

class TAbZipArchive;
class TAbZipItem;

class TAbZipEntryCodec {
public:
    virtual ~TAbZipEntryCodec() = default;

    // Compresses the item's source into Out, from Out's position on, and
    // fills in the item's header fields (sizes, CRC-32, method, flags,
    // versions, time, attributes). Writes nothing but the entry's data at
    // the position it is given, and asks nothing else of Out, so that the
    // save can hand it the archive itself, behind a provisional local
    // header. A failure to write Out is raised as EAbZipStreamFull with the
    // cause nested; any other failure is the source's.
    virtual void Compress(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) = 0;
    // Extracts the entry into the file NewName (below the archive's base
    // directory when relative).
    virtual void Extract(TAbZipArchive& Archive, TAbZipItem& Item, const std::string& NewName) = 0;
    // Extracts the entry's data into a caller's stream.
    virtual void ExtractToStream(TAbZipArchive& Archive, TAbZipItem& Item, TStream& Out) = 0;
    // Checks the entry (headers, data, CRC-32) without keeping the data.
    virtual void Test(TAbZipArchive& Archive, TAbZipItem& Item) = 0;
    // The entries the archive is about to extract or test, in its order: a
    // codec may work ahead on them until EndExtraction, as long as what
    // Extract and Test then do is what they would have done without.
    virtual void PlanExtraction(TAbZipArchive& Archive,
                                const std::vector<const TAbZipItem*>& Items) {
        (void)Archive;
        (void)Items;
    }
    virtual void EndExtraction() {}
};
