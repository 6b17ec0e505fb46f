// The insert hook of the saving tests: a new entry is compressed from its
// file by the compression driver, as the zipper component does it; and an
// archive on a file opened with that hook.
#pragma once

#include <memory>
#include <string>

#include "entries/AbZipPrc.h"
#include "platform/SysUtils.h"
#include "zip/Abziptyp.h"

namespace kfxtest {

inline void UseCompressor(TAbZipArchive& Archive) {
    Archive.InsertHelper =
        TAbInPlaceInsertHelper{[](TObject* Sender, TAbArchiveItem* Item, TStream& Out) {
            AbZip(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item), Out);
        }};
}

// The archive on file Name with the compressor as its insert hook: loaded
// when the file exists, created otherwise. Append: saves append when they can.
inline std::unique_ptr<TAbZipArchive> OpenArchive(const std::string& Name, bool Append) {
    const bool exists = FileExists(Name);
    auto a = std::make_unique<TAbZipArchive>(
        Name, exists ? fmOpenReadWrite | fmShareDenyWrite : fmCreate);
    a->SetAppendSaves(Append);
    UseCompressor(*a);
    if (exists) a->Load();
    return a;
}

}  // namespace kfxtest
