// The disk side of extracting one entry: the target's name below the base
// directory (never outside it), the directories it needs, the overwrite
// question, and a scratch file beside the target that takes the data and
// replaces the target, with the entry's date and mode, only once the entry
// has decoded correctly. The decoding itself is the extraction driver's.
#pragma once

#include <memory>
#include <string>

#include "platform/Classes.h"
#include "platform/ScratchFile.h"
#include "zip/Abziptyp.h"

class TExtractTarget {
public:
    // Where the entry goes when extracted under Name (the stored name, or
    // the one the caller chose). Raises EAbZipUnsafeName for a name that is
    // absolute or climbs out with "..".
    TExtractTarget(TAbZipArchive& Sender, const TAbZipItem& Item, const std::string& Name);
    TExtractTarget(const TExtractTarget&) = delete;
    TExtractTarget& operator=(const TExtractTarget&) = delete;

    // Makes the directories the target lies in, or the directory a directory
    // entry stands for, and asks the overwrite handler about an existing
    // file. True when there is data to write.
    bool Prepare();
    // The scratch file that receives the entry's data.
    TStream& Open();
    // Gives the data the entry's date and mode and puts them in place of the
    // target.
    void Commit();

private:
    TAbZipArchive& FSender;
    const TAbZipItem& FItem;
    bool FIsDirectory = false;
    bool FRestorePath = false;
    std::string FPath;  // the target, from the base directory
    std::unique_ptr<TScratchFile> FScratch;
};
