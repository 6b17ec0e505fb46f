// The ZIP archive: construction, the names of new entries, the hooks to the
// per-entry workers, and loading.
//
// Format notes on loading. The end record is found by a backward search in
// overlapping windows over as much of the tail as the longest comment reaches
// (65,535 + 22 bytes); its CentralOffset says where the central directory
// begins, and the directory must end exactly where the end record starts.
// Four kinds of real files bend that picture, and the loader meets them on
// purpose:
// - self-extracting archives begin with an executable ("MZ"); the entries'
//   offsets count the stub, whose length is the lowest offset;
// - archives with bytes prepended after they were written (a stub or junk
//   added by "cat"), whose offsets do not count those bytes: the directory is
//   then found CentralSize bytes before the end record, and every offset is
//   moved by the difference, as Info-ZIP and Python do (here only when the
//   first entry's local header is found where the moved offset says);
// - the 22-byte end record of an empty archive, which begins with the end
//   signature exactly like the last disk of a spanned set would;
// - a Zip64 end record and locator in front of the end record, written by
//   streaming writers even for small archives and by every writer for an
//   archive past 4 GiB or 65,535 entries: the directory then ends where they
//   begin, and a classic field that holds the mark (0xFFFF, 0xFFFFFFFF) takes
//   its value from the Zip64 record.
// Every length read is checked against the stream; nothing is allocated from
// a count the file claims (the entry count only scales the progress figure).
#include <algorithm>
#include <limits>
#include <vector>

#include "errors/AbExcept.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "util/AbUtils.h"
#include "zip/AbZipReader.h"
#include "zip/Abziptyp.h"
#include "zip/SavedDirectory.h"

namespace {

// The end-record search: windows of 32 bytes (28 for the first) step back 28
// bytes at a time, so neighbours overlap by the 4 bytes of a signature, as
// far as the end record of the longest comment the format allows: 22 bytes
// of record and 65,535 of comment. (Stopping at 2 KB, as once planned,
// refused valid archives with long comments that every other reader opens.)
constexpr int32_t kTailStep = 28;
constexpr int32_t kTailWindow = 32;
constexpr int32_t kLongestEndRecord = 22 + 0xFFFF;
constexpr int32_t kTailReach = (kLongestEndRecord + kTailStep - 1) / kTailStep * kTailStep;

// Read-ahead of the central directory: a few large reads instead of one per
// header. 64 KiB covers a few hundred typical headers per stream call and
// keeps the loader's memory independent of the directory's size.
constexpr size_t kCentralReadAhead = 64 * 1024;

// The Zip64 end record and its locator, which writers that do not know the
// sizes in advance (Info-ZIP reading a pipe) put between the central
// directory and the end record even when every value fits 32 bits.
constexpr uint32_t kZip64EndSignature = Ab_Zip64EndCentralDirectorySignature;
constexpr uint32_t kZip64LocatorSignature = Ab_Zip64EndCentralDirectoryLocatorSignature;
constexpr int64_t kZip64EndMinSize = TAbZip64EndRecord::kFixedSize;
constexpr int64_t kZip64LocatorSize = TAbZip64EndRecord::kLocatorSize;

// Archive progress after N headers. The end record's count is only a claim:
// when it is 0 or smaller than what the directory holds, the figure stays at
// 100 rather than dividing by zero or passing 100.
uint8_t LoadProgress(int64_t N, uint64_t EntriesTotal) {
    if (EntriesTotal == 0 || static_cast<uint64_t>(N) >= EntriesTotal) return 100;
    return AbPercentage(N, static_cast<int64_t>(EntriesTotal));
}

}  // namespace

// ---------------------------------------------------------------- life cycle

TAbZipArchive::TAbZipArchive(const std::string& FileName, uint16_t Mode)
    : TAbArchive(FileName, Mode), FSavedDirectory(std::make_unique<TSavedDirectory>()) {
    FCompressionMethodToUse = smBestMethod;
    TAbStoreOptions options = GetStoreOptions();
    options.Include(soStripDrive);
    SetStoreOptions(options);
    FDeflationOption = doNormal;
    FPasswordRetries = 3;
    SetScratchDirectory({});
}

TAbZipArchive::TAbZipArchive(TStream* Stream, const std::string& ArchiveName)
    : TAbArchive(Stream, ArchiveName), FSavedDirectory(std::make_unique<TSavedDirectory>()) {
    FPasswordRetries = 3;
}

TAbZipArchive::~TAbZipArchive() = default;

// ---------------------------------------------------------------- items and names

TAbZipItem* TAbZipArchive::GetItem(int32_t Index) const {
    return dynamic_cast<TAbZipItem*>(TAbArchive::GetItem(Index));
}

void TAbZipArchive::PutItem(int32_t Index, std::unique_ptr<TAbZipItem> Item) {
    ItemTable().Put(Index, std::move(Item));
}

std::string TAbZipArchive::FixName(const std::string& FileSpec) {
    std::string name = FixNameDOSForm(FileSpec);
    // A ZIP stored name never begins at a root, whatever a component set.
    TAbStoreOptions options = GetStoreOptions();
    options.Include(soStripDrive);
    SetStoreOptions(options);
    AbStripDrive(name);
    // Separators are already "/": nothing to turn around here.
    return FixNameTail(name);
}

std::unique_ptr<TAbArchiveItem> TAbZipArchive::CreateItem(const std::string& FileSpec) {
    auto item = std::make_unique<TAbZipItem>();
    item->SetCompressionMethod(cmDeflated);
    item->SetCompressedSize(0);
    item->SetCRC32(0);
    item->SetExtraField({});
    item->SetDiskName(ExpandDiskName(FileSpec));
    const std::string stored = FixName(FileSpec);
    item->SetGeneralPurposeBitFlag(FlagForNewName(0, stored));
    // Made here, on Unix: the host byte says so from the start (the compressor
    // sets it again), so that a name that is not UTF-8 and has no bit 11 is
    // not read as CP437 while the item waits in the list under its name.
    item->SetVersionMadeBy(kZipVersionMadeByUnix);
    item->SetFileName(stored);
    item->SetRelativeOffset(0);
    return item;
}

void TAbZipArchive::RenameItem(TAbArchiveItem* Item, const std::string& NewName) {
    auto* zipItem = dynamic_cast<TAbZipItem*>(Item);
    if (zipItem == nullptr) {
        TAbArchive::RenameItem(Item, NewName);
        return;
    }
    // Non-ASCII UTF-8 names say so with bit 11, so that every reader (and
    // this one, for a DOS-host entry) takes them as UTF-8; other bytes go
    // without it.
    zipItem->SetGeneralPurposeBitFlag(FlagForNewName(zipItem->GetGeneralPurposeBitFlag(), NewName));
    zipItem->SetFileName(NewName);
}

// ---------------------------------------------------------------- comment

std::string TAbZipArchive::GetZipFileComment() const {
    const std::string& comment = FEndRecord.GetZipFileComment();
    return comment.substr(0, comment.find('\0'));
}

void TAbZipArchive::SetZipFileComment(const std::string& Value) {
    FEndRecord.SetZipFileCommentBytes(Value);
    if (!Value.empty()) SetModified(true);
}

// ---------------------------------------------------------------- per-entry workers

TAbZipEntryCodec& TAbZipArchive::Extractor() const {
    if (FExtractor == nullptr) throw EAbZipNoExtraction();
    return *FExtractor;
}

void TAbZipArchive::DoExtractHelper(int32_t Index, const std::string& NewName) {
    if (ExtractHelper) return ExtractHelper(this, TAbArchive::GetItem(Index), NewName);
    Extractor().Extract(*this, *GetItem(Index), NewName);
}

void TAbZipArchive::DoExtractToStreamHelper(int32_t Index, TStream& OutStream) {
    if (ExtractToStreamHelper)
        return ExtractToStreamHelper(this, TAbArchive::GetItem(Index), OutStream);
    Extractor().ExtractToStream(*this, *GetItem(Index), OutStream);
}

void TAbZipArchive::DoTestHelper(int32_t Index) {
    if (TestHelper) return TestHelper(this, TAbArchive::GetItem(Index));
    Extractor().Test(*this, *GetItem(Index));
}

void TAbZipArchive::DoInsertHelper(int32_t Index, TStream& OutStream) {
    if (InsertHelper) return InsertHelper(this, TAbArchive::GetItem(Index), OutStream);
    if (FCompressor == nullptr) throw EAbZipNoInsertion();
    FCompressor->Compress(*this, *GetItem(Index), OutStream);
}

void TAbZipArchive::BeginItemRun(const std::vector<int32_t>& Indices) {
    if (FExtractor == nullptr || ExtractHelper || TestHelper || GetModified()) return;
    std::vector<const TAbZipItem*> items;
    items.reserve(Indices.size());
    for (const int32_t index : Indices) {
        if (const TAbZipItem* item = GetItem(index)) items.push_back(item);
    }
    FExtractor->PlanExtraction(*this, items);
}

void TAbZipArchive::EndItemRun() {
    if (FExtractor != nullptr) FExtractor->EndExtraction();
}

void TAbZipArchive::ExtractItemAt(int32_t Index, const std::string& NewName) {
    DoExtractHelper(Index, NewName);
}

void TAbZipArchive::ExtractItemToStreamAt(int32_t Index, TStream& OutStream) {
    // Doing nothing here would hand the caller an empty stream as if the
    // entry were empty; a worker does the work, or the call fails.
    DoExtractToStreamHelper(Index, OutStream);
}

void TAbZipArchive::TestItemAt(int32_t Index) { DoTestHelper(Index); }

// ---------------------------------------------------------------- loading

int64_t TAbZipArchive::FindCDTail() {
    TStream& stream = *GetArchiveStream();
    const int64_t size = stream.GetSize();
    if (size <= 0) return -1;
    // All the windows can reach, read at once; they are searched in memory.
    const auto tailLength = static_cast<int32_t>(std::min<int64_t>(size, kTailReach));
    const int64_t tailStart = stream.Seek(-tailLength, soFromEnd);
    if (tailStart < 0) return -1;
    std::vector<uint8_t> tail(static_cast<size_t>(tailLength));
    const int32_t got = ReadFully(stream, tail.data(), tailLength);
    int32_t distance = 0;
    int32_t window = kTailStep;
    for (;;) {
        if (distance >= size) return -1;
        distance = static_cast<int32_t>(std::min<int64_t>(distance + kTailStep, size));
        if (distance > kTailReach) return -1;
        const int64_t start = size - distance;
        window = static_cast<int32_t>(std::min<int64_t>(window, size));
        const auto offset = static_cast<int32_t>(start - tailStart);
        const int32_t length = std::min(window, got - offset);
        for (int32_t p = 0; p + 4 <= length; ++p) {
            if (GetLE32(tail.data() + offset + p) == Ab_ZipEndCentralDirectorySignature) {
                stream.Seek(start + p, soFromBeginning);
                return start + p;
            }
        }
        window = kTailWindow;
    }
}

uint32_t TAbZipArchive::SignatureAt(int64_t Position) {
    TStream& stream = *GetArchiveStream();
    uint8_t b[4];
    if (stream.Seek(Position, soFromBeginning) != Position || ReadFully(stream, b, 4) != 4)
        return 0;
    return GetLE32(b);
}

bool TAbZipArchive::IsEmptyEndRecordOnly() {
    TStream& stream = *GetArchiveStream();
    TAbZipDirectoryFileFooter footer;
    try {
        stream.Seek(0, soFromBeginning);
        footer.LoadFromStream(stream);
    } catch (const EReadError&) {
        return false;
    }
    // Its comment length is not compared with the bytes that follow: peers
    // read a comment that is cut short or followed by more as the empty
    // archive it is.
    return footer.GetThisDisk() == 0 && footer.GetDirectoryStartDisk() == 0 &&
           footer.GetEntriesThisDisk() == 0 && footer.GetEntriesTotal() == 0 &&
           footer.GetCentralSize() == 0 && footer.GetCentralOffset() == 0;
}

int64_t TAbZipArchive::DirectoryEnd(int64_t Tail, TAbZip64EndRecord* Zip64) {
    if (Tail < kZip64LocatorSize + kZip64EndMinSize ||
        SignatureAt(Tail - kZip64LocatorSize) != kZip64LocatorSignature) {
        return Tail;
    }
    TStream& stream = *GetArchiveStream();
    // The record ends where the locator begins. Where it starts, the locator
    // says (in offsets that, like all others, may not count a prefix); the
    // usual record has no extensible data and is 56 bytes long.
    const int64_t recordEnd = Tail - kZip64LocatorSize;
    const auto endsAtLocator = [&](int64_t Start) {
        uint8_t field[8];
        if (Start < 0 || Start > recordEnd - kZip64EndMinSize ||
            SignatureAt(Start) != kZip64EndSignature || ReadFully(stream, field, 8) != 8) {
            return false;
        }
        const uint64_t size = GetLE32(field) | uint64_t{GetLE32(field + 4)} << 32;
        // Start is at least a whole record before recordEnd: no overflow.
        return size == static_cast<uint64_t>(recordEnd - Start - 12);
    };
    const auto take = [&](int64_t Start) {
        if (Zip64 != nullptr) {
            stream.Seek(Start, soFromBeginning);
            Zip64->LoadFromStream(stream);
        }
        return Start;
    };
    uint8_t locator[8];
    const int64_t offsetField = recordEnd + 8;
    uint64_t start = kZip64MaxValue + 1;
    if (stream.Seek(offsetField, soFromBeginning) == offsetField &&
        ReadFully(stream, locator, 8) == 8) {
        start = GetLE32(locator) | uint64_t{GetLE32(locator + 4)} << 32;
    }
    if (start <= static_cast<uint64_t>(recordEnd) && endsAtLocator(static_cast<int64_t>(start)))
        return take(static_cast<int64_t>(start));
    if (endsAtLocator(recordEnd - kZip64EndMinSize)) return take(recordEnd - kZip64EndMinSize);
    return Tail;
}

int64_t TAbZipArchive::LocateCentralDirectory(int64_t Tail, int64_t& Delta) {
    Delta = 0;
    const int64_t offset = FEndRecord.GetCentralOffset();
    // A directory that would start before the file or behind its own end
    // record cannot be; reading there would fail later and less clearly.
    if (offset < 0 || offset > Tail) {
        FDamagedRecord = "end of central directory record at offset " + std::to_string(Tail) +
                         ": the central directory it points to lies outside the file";
        throw EAbZipInvalid();
    }
    if (offset == Tail || SignatureAt(offset) == Ab_ZipCentralDirectoryFileHeaderSignature) {
        return offset;
    }
    if (FEndRecord.GetCentralSize() > static_cast<uint64_t>(Tail)) return offset;
    const int64_t moved = Tail - static_cast<int64_t>(FEndRecord.GetCentralSize());
    if (moved <= offset) return offset;
    const int64_t start = moved;
    const int64_t delta = moved - offset;
    // A prefix moves the local headers too: the first entry's must then be
    // where its offset plus the shift says. A directory offset that is merely
    // wrong does not pass this.
    if (start == Tail || FirstLocalHeaderFits(start, delta)) {
        Delta = delta;
        return start;
    }
    // Nothing better: the first header read there fails its signature check.
    return offset;
}

bool TAbZipArchive::FirstLocalHeaderFits(int64_t Start, int64_t Delta) {
    if (SignatureAt(Start) != Ab_ZipCentralDirectoryFileHeaderSignature) return false;
    TStream& stream = *GetArchiveStream();
    stream.Seek(Start, soFromBeginning);
    TAbZipDirectoryFileHeader first;
    try {
        first.LoadFromStream(stream);
    } catch (const Exception&) {
        return false;
    }
    if (first.GetRelativeOffset() < 0 || first.GetRelativeOffset() >= Start - Delta) return false;
    const int64_t local = first.GetRelativeOffset() + Delta;
    return SignatureAt(local) == Ab_ZipLocalFileHeaderSignature;
}

int64_t TAbZipArchive::ReadCentralDirectory(int64_t Start, int64_t Tail, int64_t Delta) {
    TStream& stream = *GetArchiveStream();
    stream.Seek(Start, soFromBeginning);
    TRecordReader reader(stream, kCentralReadAhead);
    // The count the end record claims, but never more than the directory's
    // bytes can hold: a bogus count must not make a huge table.
    constexpr int64_t kSmallestHeader = TAbZipDirectoryFileHeader::kFixedSize;
    const uint64_t room = static_cast<uint64_t>((Tail - Start) / kSmallestHeader);
    ItemTable().Reserve(static_cast<int32_t>(
        std::min<uint64_t>({FEndRecord.GetEntriesTotal(), room, uint64_t{INT32_MAX}})));
    int64_t count = 0;
    int64_t minOffset = std::numeric_limits<int64_t>::max();
    // Every header takes at least 46 bytes, so the loop always advances and
    // ends at the latest when the stream does (EReadError).
    while (reader.GetPosition() != Tail) {
        // Whatever ends the load at this header names it; the name is made
        // only then, not for every header.
        const int64_t at = reader.GetPosition();
        try {
            auto item = std::make_unique<TAbZipItem>();
            item->LoadFromReader(reader);
            if (Delta != 0 &&
                item->GetRelativeOffset() <= std::numeric_limits<int64_t>::max() - Delta) {
                item->SetRelativeOffset(item->GetRelativeOffset() + Delta);
            }
            if (FHasStub) minOffset = std::min<int64_t>(minOffset, item->GetRelativeOffset());
            ItemTable().Add(std::move(item));
            ++count;
            bool abort = false;
            DoArchiveProgress(LoadProgress(count, FEndRecord.GetEntriesTotal()), abort);
            if (abort) {
                SetStatus(asInvalid);
                throw EAbUserAbort();
            }
        } catch (...) {
            FDamagedRecord = "central directory header at offset " + std::to_string(at);
            throw;
        }
    }
    reader.Finish();
    FDamagedRecord.clear();
    if (FHasStub) {
        // The stub ends where the first entry begins; with no entries, where
        // the directory begins. Offsets outside the file cannot make it longer
        // than the archive before the directory, nor negative.
        FStubLength = count == 0 ? Start : std::clamp<int64_t>(minOffset, 0, Start);
    }
    return count;
}

void TAbZipArchive::ClaimEntryBytes(const TAbZipItem& Item, int64_t Start, int64_t End) {
    End = std::max(End, Start);
    auto next = FClaims.upper_bound(Start);
    if (next != FClaims.begin()) {
        const auto before = std::prev(next);
        auto& [start, claim] = *before;
        if (claim.Item == &Item && start == Start) {
            // The same entry again: its range may grow, up to the next claim.
            if (next != FClaims.end() && next->first < End) throw EAbZipOverlappingEntry();
            claim.End = std::max(claim.End, End);
            return;
        }
        if (claim.End > Start) throw EAbZipOverlappingEntry();
    }
    if (next != FClaims.end() && next->first < End) throw EAbZipOverlappingEntry();
    FClaims.emplace(Start, TClaim{End, &Item});
}

int64_t TAbZipArchive::UnclaimedFrom(const TAbZipItem& Item, int64_t Position) const {
    auto next = FClaims.upper_bound(Position);
    if (next != FClaims.begin()) {
        const TClaim& claim = std::prev(next)->second;
        if (claim.Item != &Item && claim.End > Position) return 0;
    }
    while (next != FClaims.end() && next->second.Item == &Item) ++next;
    if (next == FClaims.end()) return std::numeric_limits<int64_t>::max() - Position;
    return next->first - Position;
}

void TAbZipArchive::LoadArchive() {
    *FSavedDirectory = {};
    FDirectoryOwed = false;
    FClaims.clear();
    // A second load reads the archive afresh: the items of the first go.
    ItemTable().Clear();
    FEndRecord = {};
    FLoadedDisk = 0;
    FHasStub = false;
    FStubLength = 0;
    FMissingEntries = 0;
    TStream& stream = *GetArchiveStream();
    FLoadIncomplete = false;
    if (stream.GetSize() == 0) {
        // An empty file opened to be written to becomes a new archive; opened
        // only to be read (to extract or list), it is no archive at all.
        if (GetOpenedForReading()) {
            SetStatus(asInvalid);
            throw EAbZipInvalid();
        }
        return;
    }
    FLoadIncomplete = true;

    uint8_t head[4] = {};
    stream.Seek(0, soFromBeginning);
    const int32_t got = ReadFully(stream, head, 4);
    FHasStub = got >= 2 && head[0] == 'M' && head[1] == 'Z';
    if (got == 4 && head[0] == 'P' && head[1] == 'K') {
        const uint32_t signature = GetLE32(head);
        const bool spanned =
            signature == Ab_ZipSpannedSetSignature ||
            signature == Ab_ZipCentralDirectoryFileHeaderSignature ||
            (signature == Ab_ZipEndCentralDirectorySignature && !IsEmptyEndRecordOnly());
        if (spanned) throw Exception(SSpanningNotImplemented);
    }

    FDamagedRecord.clear();
    const int64_t tail = FindCDTail();
    if (tail < 0) {
        SetStatus(asInvalid);
        FDamagedRecord = "no end of central directory record";
        throw EAbZipInvalid();
    }
    FEndRecord.LoadFromStream(stream);
    FLoadedDisk = FEndRecord.GetThisDisk();

    TAbZip64EndRecord zip64;
    const int64_t directoryEnd = DirectoryEnd(tail, &zip64);
    if (directoryEnd != tail) {
        // Each marked classic field takes the Zip64 record's value.
        if (FEndRecord.GetEntriesThisDisk() == kZip64Mark16)
            FEndRecord.SetEntriesThisDisk(zip64.EntriesThisDisk);
        if (FEndRecord.GetEntriesTotal() == kZip64Mark16)
            FEndRecord.SetEntriesTotal(zip64.EntriesTotal);
        if (FEndRecord.GetCentralSize() == kZip64Mark32)
            FEndRecord.SetCentralSize(zip64.CentralSize);
        if (FEndRecord.GetCentralOffset() == kZip64Mark32)
            FEndRecord.SetCentralOffset(zip64.CentralOffset);
    }
    int64_t delta = 0;
    const int64_t start = LocateCentralDirectory(directoryEnd, delta);
    const int64_t found = ReadCentralDirectory(start, directoryEnd, delta);
    if (FEndRecord.GetEntriesTotal() > static_cast<uint64_t>(found)) {
        FMissingEntries = static_cast<int32_t>(std::min<uint64_t>(
            FEndRecord.GetEntriesTotal() - static_cast<uint64_t>(found), INT32_MAX));
    }
    FLoadIncomplete = false;

    bool ignored = false;
    DoArchiveProgress(100, ignored);
    SetModified(false);
}
