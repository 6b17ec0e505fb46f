/*
 * Implements a paged stream: Read and Write split each transfer at page boundaries and get pages
 * through PageAt, which reuses FCachedPage or calls vmsGetPageForOffset. That lookup
 * binary-searches FPageList, kept sorted by offset, and stamps the page with a fresh LRU counter.
 * On a miss it allocates a page or, once FMaxPages are held, takes the page with the smallest
 * stamp, writing it to the swap file when dirty, and fills the page from the swap file or with
 * zeros. SetSize and vmsSetMaxMemToUse trim pages and the swap file.
 */
#include "streams/AbVMStrm.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "streams/AbSeek.h"
#include "util/AbUtils.h"

TAbVirtualMemoryStream::TAbVirtualMemoryStream() {
    auto first = std::make_unique<TvmsPage>();
    // The first page gets stamp 1; its offset 0 covers the start of the stream.
    first->vpLRU = vmsGetNextLRU();
    FCachedPage = first.get();
    FPageList.push_back(std::move(first));
    // The default 102400 bytes gives 25 pages.
    vmsSetMaxMemToUse(kVirtualDefaultMaxMem);
}

TAbVirtualMemoryStream::~TAbVirtualMemoryStream() { vmsSwapFileDestroy(); }

// ---------------------------------------------------------------- stream calls

TvmsPage& TAbVirtualMemoryStream::PageAt(int32_t PageOfs) {
    // Sequential access stays inside one page for a while: no lookup, no stamp.
    if (FCachedPage != nullptr && FCachedPage->vpStmOfs == PageOfs) return *FCachedPage;
    // A miss may evict another page, so a page reference is only used until the next lookup.
    return *vmsGetPageForOffset(PageOfs);
}

int32_t TAbVirtualMemoryStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    // Example: FSize = 10000, FPosition = 9000, Count = 5000 gives n = 1000.
    const int32_t n = std::min(Count, FSize - FPosition);
    auto* dst = static_cast<uint8_t*>(Buffer);
    int32_t pos = FPosition;
    int32_t left = n;
    while (left > 0) {
        // Example: pos = 5000 gives inPage = 904, page offset 4096, and at most 3192 bytes from
        // this page.
        const int32_t inPage = pos % kVirtualPageSize;
        const int32_t piece = std::min(left, kVirtualPageSize - inPage);
        // The copy finishes before the next PageAt, whose eviction could free this page.
        const TvmsPage& page = PageAt(pos - inPage);
        std::memcpy(dst, page.vpData.data() + inPage, static_cast<size_t>(piece));
        dst += piece;
        pos += piece;
        left -= piece;
    }
    FPosition += n;
    return n;
}

int32_t TAbVirtualMemoryStream::Write(const void* Buffer, int32_t Count) {
    // Nothing is taken at or beyond kVirtualMaxSize, so the position never passes it by writing.
    if (Count <= 0 || FPosition >= kVirtualMaxSize) return 0;
    const int32_t n = std::min(Count, kVirtualMaxSize - FPosition);
    const auto* src = static_cast<const uint8_t*>(Buffer);
    int32_t pos = FPosition;
    int32_t left = n;
    try {
        while (left > 0) {
            const int32_t inPage = pos % kVirtualPageSize;
            const int32_t piece = std::min(left, kVirtualPageSize - inPage);
            TvmsPage& page = PageAt(pos - inPage);
            std::memcpy(page.vpData.data() + inPage, src, static_cast<size_t>(piece));
            // Marked so that eviction writes it to the swap file instead of dropping it.
            page.vpDirty = true;
            src += piece;
            pos += piece;
            left -= piece;
        }
    } catch (...) {
        // The position stays, but bytes already copied beyond the size are
        // counted in it: everything past the size must read as zeros.
        FSize = std::max(FSize, pos);
        throw;
    }
    FPosition += n;
    // A gap left by writing past the size reads as zeros, because pages new to memory are
    // zero-filled or read from zeroed swap.
    FSize = std::max(FSize, FPosition);
    return n;
}

int64_t TAbVirtualMemoryStream::Seek(int64_t Offset, uint16_t Origin) {
    const auto target = SeekTarget(Offset, Origin, FPosition, FSize);
    if (!target) throw EAbVMSInvalidOrigin(Origin, 0);
    // The position stays and -1 reports the refusal.
    if (*target < 0 || *target > INT32_MAX) return -1;
    FPosition = static_cast<int32_t>(*target);
    return FPosition;
}

void TAbVirtualMemoryStream::SetSize(int64_t Size) {
    const auto NewSize = static_cast<int32_t>(std::clamp<int64_t>(Size, 0, kVirtualMaxSize));
    if (NewSize < FSize) {
        // The page that keeps the new end must have its tail cleared. It is
        // fetched first, so that a failing swap read changes nothing.
        const int32_t tail = NewSize % kVirtualPageSize;
        // Example: NewSize = 10000 gives tail = 1808 and lastOfs = 8192.
        const int32_t lastOfs = NewSize - tail;
        TvmsPage* last = nullptr;
        if (tail != 0) {
            const auto it = FindPage(lastOfs);
            const bool held = it != FPageList.end() && (*it)->vpStmOfs == lastOfs;
            // A page neither held nor stored in the swap file would come back as zeros anyway, so
            // it is not fetched.
            if (held || lastOfs < FSwapFileSize) last = vmsGetPageForOffset(lastOfs);
        }
        // Pages beyond the new end must read as zeros when a later write
        // reaches past them, so the file is cut, not only its recorded size.
        const int32_t keptSwap = lastOfs + (tail != 0 ? kVirtualPageSize : 0);
        if (FSwapFile && keptSwap < FSwapFileSize) {
            FSwapFile->SetSize(keptSwap);
            FSwapFileSize = keptSwap;
        }
        if (last != nullptr) {
            std::memset(last->vpData.data() + tail, 0,
                        static_cast<size_t>(kVirtualPageSize - tail));
            last->vpDirty = true;
        }
        const auto firstGone = FindPage(NewSize);
        // Cleared before the erase so it never points at a freed page.
        if (FCachedPage != nullptr && FCachedPage->vpStmOfs >= NewSize) FCachedPage = nullptr;
        FPageList.erase(firstGone, FPageList.end());
    }
    FSize = NewSize;
    if (FPosition > NewSize) FPosition = NewSize;
}

void TAbVirtualMemoryStream::vmsSetMaxMemToUse(int32_t Bytes) {
    FMaxMemToUse = vmsAlterPageList(Bytes);
}

// ---------------------------------------------------------------- page list

TAbVirtualMemoryStream::TPageList::iterator TAbVirtualMemoryStream::FindPage(int32_t Offset) {
    return std::lower_bound(FPageList.begin(), FPageList.end(), Offset,
                            [](const auto& p, int32_t Ofs) { return p->vpStmOfs < Ofs; });
}

int32_t TAbVirtualMemoryStream::vmsAlterPageList(int32_t Bytes) {
    // Rounds up: 102400 bytes gives 25 pages, 1 byte gives 1; a value of 0 or less is raised to 1
    // by the clamp.
    const int64_t wanted = (int64_t{Bytes} + kVirtualPageSize - 1) / kVirtualPageSize;
    const auto pages = static_cast<int32_t>(std::clamp<int64_t>(wanted, 1, kVirtualMaxPages));
    int32_t index;
    while (static_cast<int32_t>(FPageList.size()) > pages) TakeOldestPage(index);
    FMaxPages = pages;
    return pages * kVirtualPageSize;
}

int32_t TAbVirtualMemoryStream::vmsGetNextLRU() {
    // At the top of the range all stamps drop to 0 and counting restarts, so the page stamped next
    // outranks every other.
    if (FLRUCounter == INT32_MAX) {
        for (auto& p : FPageList) p->vpLRU = 0;
        FLRUCounter = 0;
    }
    return ++FLRUCounter;
}

void TAbVirtualMemoryStream::vmsFindOldestPage(int32_t& Index, TvmsPage*& Page) const {
    Index = -1;
    Page = nullptr;
    for (size_t i = 0; i < FPageList.size(); ++i) {
        // Strict comparison: among equal stamps the lowest index wins.
        if (Page == nullptr || FPageList[i]->vpLRU < Page->vpLRU) {
            Index = static_cast<int32_t>(i);
            Page = FPageList[i].get();
        }
    }
}

std::unique_ptr<TvmsPage> TAbVirtualMemoryStream::TakeOldestPage(int32_t& Index) {
    TvmsPage* page;
    vmsFindOldestPage(Index, page);
    // A dirty page whose write-out fails stays held, so its data is not lost.
    if (page->vpDirty) vmsSwapFileWrite(*page);
    // The cache must not point at a page that leaves the list.
    if (FCachedPage == page) FCachedPage = nullptr;
    auto taken = std::move(FPageList[static_cast<size_t>(Index)]);
    FPageList.erase(FPageList.begin() + Index);
    return taken;
}

TvmsPage* TAbVirtualMemoryStream::vmsGetPageForOffset(int32_t Offset) {
    const auto it = FindPage(Offset);
    if (it != FPageList.end() && (*it)->vpStmOfs == Offset) {
        (*it)->vpLRU = vmsGetNextLRU();
        FCachedPage = it->get();
        return FCachedPage;
    }
    auto insertAt = it - FPageList.begin();

    std::unique_ptr<TvmsPage> page;
    if (static_cast<int32_t>(FPageList.size()) < FMaxPages) {
        page = std::make_unique<TvmsPage>();
    } else {
        int32_t index;
        page = TakeOldestPage(index);
        // Erasing an earlier element shifts the insertion point down by one.
        if (index < insertAt) --insertAt;
    }
    page->vpStmOfs = Offset;
    page->vpLRU = vmsGetNextLRU();
    // Its contents come from the swap file or are zeros, so it matches the swap file and is clean.
    page->vpDirty = false;
    // On failure the page goes with the unique_ptr; its old contents, if it
    // was evicted, are safe in the swap file already.
    vmsSwapFileRead(*page);
    FCachedPage = page.get();
    FPageList.insert(FPageList.begin() + insertAt, std::move(page));
    return FCachedPage;
}

// ---------------------------------------------------------------- swap file

void TAbVirtualMemoryStream::vmsSwapFileCreate() {
    if (FSwapFile) return;
    FSwapFileName = AbCreateTempFile(FSwapDirectory);
    try {
        FSwapFile =
            std::make_unique<TFileStream>(FSwapFileName, fmOpenReadWrite | fmShareExclusive);
    } catch (const Exception&) {
        // The temporary file made for this stream is removed when it cannot be opened.
        DeleteFile(FSwapFileName);
        throw EAbVMSErrorOpenSwap(FSwapFileName);
    }
    FSwapFileSize = 0;
}

void TAbVirtualMemoryStream::vmsSwapFileDestroy() {
    if (!FSwapFile) return;
    FSwapFile.reset();
    DeleteFile(FSwapFileName);
}

void TAbVirtualMemoryStream::vmsSwapFileRead(TvmsPage& Page) {
    // Pages never written out, or beyond the swap file's end, read as zeros.
    if (!FSwapFile || Page.vpStmOfs >= FSwapFileSize) {
        Page.vpData.fill(0);
        return;
    }
    if (FSwapFile->Seek(Page.vpStmOfs, soFromBeginning) != Page.vpStmOfs) {
        throw EAbVMSSeekFail(FSwapFileName);
    }
    int32_t got = -1;
    try {
        // An I/O error here leaves got at -1, which becomes EAbVMSReadFail below.
        got = FSwapFile->Read(Page.vpData.data(), kVirtualPageSize);
    } catch (const EInOutError&) {
    }
    if (got != kVirtualPageSize) throw EAbVMSReadFail(kVirtualPageSize, FSwapFileName);
}

void TAbVirtualMemoryStream::vmsSwapFileWrite(const TvmsPage& Page) {
    vmsSwapFileCreate();
    if (FSwapFile->Seek(Page.vpStmOfs, soFromBeginning) != Page.vpStmOfs) {
        throw EAbVMSSeekFail(FSwapFileName);
    }
    int32_t put = -1;
    try {
        put = FSwapFile->Write(Page.vpData.data(), kVirtualPageSize);
    } catch (const EInOutError&) {
    }
    if (put != kVirtualPageSize) throw EAbVMSWriteFail(kVirtualPageSize, FSwapFileName);
    // The swap size tracks the farthest page end written, which vmsSwapFileRead and SetSize rely
    // on.
    FSwapFileSize = std::max(FSwapFileSize, Page.vpStmOfs + kVirtualPageSize);
}
