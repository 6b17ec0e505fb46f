// TAbVirtualMemoryStream: a random-access, growable stream that keeps its
// contents in 4 KiB pages in memory up to a limit and moves the least recently
// used pages out to a private swap file beyond it. Archive saving builds whole
// archives in it, so small ones never touch the disk and large ones still fit.
//
// The swap file mirrors the stream's layout: the page at stream offset X is
// stored at file offset X, always whole. Only dirty pages are written out; a
// clean page is dropped and read back (or taken as zeros) when needed again.
// The swap file is created when the first dirty page must leave memory and is
// deleted with the stream.
//
// Every byte at or beyond the size reads as zero, so a gap left by a write
// beyond the end, or by growing the size, reads back as zeros even after the
// stream was shrunk: shrinking clears the tail of the last page it keeps and
// cuts the swap file.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"

inline constexpr int32_t kVirtualPageSize = 4096;
// Memory use stays under this many pages (1 MiB) whatever limit is asked for.
inline constexpr int32_t kVirtualMaxPages = 256;
inline constexpr int32_t kVirtualDefaultMaxMem = 102400;
// The largest size the stream reaches: the end of the last whole page below
// 2 GiB, so that every page's end in the swap file is a valid 32-bit offset.
inline constexpr int32_t kVirtualMaxSize = 0x7FFFF000;

struct TvmsPage {
    int32_t vpStmOfs = 0;  // multiple of the page size
    int32_t vpLRU = 0;     // larger is more recently used
    bool vpDirty = false;  // written since last read from or written to the swap file
    std::array<uint8_t, kVirtualPageSize> vpData{};
};

class TAbVirtualMemoryStream : public TStream {
public:
    TAbVirtualMemoryStream();
    ~TAbVirtualMemoryStream() override;

    // Reads up to the size; 0 at or beyond it, with the position unchanged.
    int32_t Read(void* Buffer, int32_t Count) override;
    // Extends the size when it writes past it. A write that would pass
    // kVirtualMaxSize takes only what fits and returns that count.
    int32_t Write(const void* Buffer, int32_t Count) override;
    // Origins 0, 1 and 2 (the result may lie beyond the size); any other
    // origin raises EAbVMSInvalidOrigin. A target below 0 or beyond
    // 2,147,483,647 is refused as the platform streams refuse it: the result
    // is -1 and the position stays.
    int64_t Seek(int64_t Offset, uint16_t Origin) override;
    int64_t GetPosition() override { return FPosition; }
    int64_t GetSize() override { return FSize; }
    // A size below 0 counts as 0, one beyond kVirtualMaxSize as kVirtualMaxSize.
    void SetSize(int64_t NewSize) override;

    // Rounds Bytes up to whole pages, between 1 and kVirtualMaxPages (a limit of
    // 0 or less keeps one page), releases the oldest pages beyond that, and
    // makes the result the limit.
    void vmsSetMaxMemToUse(int32_t Bytes);
    int32_t GetMaxMemToUse() const { return FMaxMemToUse; }
    // Where the swap file goes; the temporary directory when this names no
    // directory. Set it before the first page is swapped out.
    const std::string& GetSwapDirectory() const { return FSwapDirectory; }
    void SetSwapDirectory(const std::string& Value) { FSwapDirectory = Value; }

private:
    using TPageList = std::vector<std::unique_ptr<TvmsPage>>;

    // The first page at or after Offset.
    TPageList::iterator FindPage(int32_t Offset);
    TvmsPage& PageAt(int32_t PageOfs);
    int32_t vmsAlterPageList(int32_t Bytes);
    int32_t vmsGetNextLRU();
    void vmsFindOldestPage(int32_t& Index, TvmsPage*& Page) const;
    TvmsPage* vmsGetPageForOffset(int32_t Offset);
    // Writes the oldest page out if dirty and takes it out of the list.
    std::unique_ptr<TvmsPage> TakeOldestPage(int32_t& Index);
    void vmsSwapFileCreate();
    void vmsSwapFileDestroy();
    void vmsSwapFileRead(TvmsPage& Page);
    void vmsSwapFileWrite(const TvmsPage& Page);

    // Sorted by ascending stream offset, no two alike.
    TPageList FPageList;
    // The page last looked up, or null; always one of FPageList.
    TvmsPage* FCachedPage = nullptr;
    int32_t FLRUCounter = 0;
    int32_t FMaxMemToUse = 0;
    int32_t FMaxPages = 0;
    int32_t FPosition = 0;
    int32_t FSize = 0;
    std::string FSwapDirectory;
    std::string FSwapFileName;
    std::unique_ptr<TFileStream> FSwapFile;
    int32_t FSwapFileSize = 0;
};
