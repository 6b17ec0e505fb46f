// The insert hook of the saving tests: a new entry is compressed from its
// file by the compression driver, as the zipper component does it.
#pragma once

#include "entries/AbZipPrc.h"
#include "zip/Abziptyp.h"

namespace kfxtest {

inline void UseCompressor(TAbZipArchive& Archive) {
    Archive.InsertHelper = [](TObject* Sender, TAbArchiveItem* Item, TStream& Out) {
        AbZip(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item), Out);
    };
}

}  // namespace kfxtest
