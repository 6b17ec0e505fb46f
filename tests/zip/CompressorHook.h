// The compressor of the saving tests: a new entry is compressed from its
// file by the built-in entry codec, as the zipper component hands it in; a
// compressor of the test's own; and an archive on a file opened with the
// built-in one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "entries/AbZipCodec.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "zip/Abziptyp.h"

namespace kfxtest {

inline void UseCompressor(TAbZipArchive& Archive) {
    Archive.SetEntryCompressor(std::make_shared<TAbZipCodec>());
}

// A compressor that writes what Write writes, in place in the saved archive,
// as the built-in one does; it extracts nothing.
class TCompressWith final : public TAbZipEntryCodec {
public:
    using TWrite = std::function<void(TAbZipItem& Item, TStream& Out)>;
    explicit TCompressWith(TWrite Write) : FWrite(std::move(Write)) {}
    void Compress(TAbZipArchive&, TAbZipItem& Item, TStream& Out) override { FWrite(Item, Out); }
    void Extract(TAbZipArchive&, TAbZipItem&, const std::string&) override {
        throw EAbZipNoExtraction();
    }
    void ExtractToStream(TAbZipArchive&, TAbZipItem&, TStream&) override {
        throw EAbZipNoExtraction();
    }
    void Test(TAbZipArchive&, TAbZipItem&) override { throw EAbZipNoExtraction(); }

private:
    TWrite FWrite;
};

// The archive on file Name with the built-in compressor: loaded when the file
// exists, created otherwise. Append: saves append when they can.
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
