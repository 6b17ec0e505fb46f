/*
 * Keeps the archive's items in their order in an owning vector, with a chained hash index on the
 * case-insensitive name behind Find and IsActiveDupe. Each item carries its list position, owner,
 * chain link, bucket and full hash, so IndexOf and Unlink need no scan of the order list. Add
 * grows the bucket table so that it stays at least as large as the item count, and Grow refiles
 * every item by the hash it stored. The index uses a SipHash keyed once per process; the ELF hash
 * serves only GenerateHash. A caller that renames an item must call Rehash, since a lookup
 * searches only the bucket of the current name.
 */
#include "archive/AbArchiveList.h"

#include <algorithm>
#include <random>

#include "platform/Exceptions.h"

namespace {

// The ELF hash of the upper-cased name: the chain numbers the format's
// callers know (GenerateHash). Too weak for the index itself: names made to
// share one value are easy to find, and names come from archives and
// directories that anyone may have written.
uint32_t ElfHash(const std::string& FileName) {
    // Each byte is added after a four-bit shift; once the top nibble fills, it is folded back in
    // four bits up and then cleared, so h never reaches 2^28. For example, "a" is upper-cased and
    // gives 0x41.
    uint32_t h = 0;
    for (const char ch : FileName) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        h = (h << 4) + c;
        const uint32_t g = h & 0xF0000000u;
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// B must lie in 1..63; the rounds use only 13, 16, 17, 21 and 32.
constexpr uint64_t RotateLeft(uint64_t X, int B) { return (X << B) | (X >> (64 - B)); }

struct TSipState {
    uint64_t V0, V1, V2, V3;
    void Round() {
        V0 += V1;
        V1 = RotateLeft(V1, 13) ^ V0;
        V0 = RotateLeft(V0, 32);
        V2 += V3;
        V3 = RotateLeft(V3, 16) ^ V2;
        V0 += V3;
        V3 = RotateLeft(V3, 21) ^ V0;
        V2 += V1;
        V1 = RotateLeft(V1, 17) ^ V2;
        V2 = RotateLeft(V2, 32);
    }
    // One compression round per absorbed word.
    void Absorb(uint64_t M) {
        V3 ^= M;
        Round();
        V0 ^= M;
    }
};

// A key drawn once per process: without it, no one can choose names whose
// index values collide, so no archive or directory can make the lookups
// quadratic.
struct TSipKey {
    uint64_t K0, K1;
};
const TSipKey& ProcessKey() {
    // The key is drawn on first use, and static initialization makes that happen once even under
    // threads; each 64-bit half is made from two 32-bit draws.
    static const TSipKey key = [] {
        std::random_device random;
        const auto word = [&] { return (uint64_t{random()} << 32) | random(); };
        const uint64_t k0 = word();
        return TSipKey{k0, word()};
    }();
    return key;
}

}  // namespace

// SipHash-1-3 of the upper-cased name under the process's key.
uint32_t TAbArchiveList::NameHash(const std::string& FileName) {
    const TSipKey& key = ProcessKey();
    // The four state words start as the key halves mixed with SipHash's fixed initial constants.
    TSipState s{key.K0 ^ 0x736F6D6570736575ull, key.K1 ^ 0x646F72616E646F6Dull,
                key.K0 ^ 0x6C7967656E657261ull, key.K1 ^ 0x7465646279746573ull};
    uint64_t word = 0;
    int bytes = 0;
    for (const char ch : FileName) {
        uint8_t c = static_cast<uint8_t>(ch);
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        // Bytes are packed little-endian; only ASCII letters are folded, so "abc" and "ABC" hash
        // alike but other bytes keep their case.
        word |= uint64_t{c} << (8 * bytes);
        if (++bytes == 8) {
            s.Absorb(word);
            word = 0;
            bytes = 0;
        }
    }
    // The last word holds the 0 to 7 leftover bytes, with the length mod 256 in its top byte. A
    // 9-byte name absorbs one full word and then a word holding byte 9 and 9 << 56.
    s.Absorb(word | (uint64_t{FileName.size() & 0xFF} << 56));
    // Finalization: 0xFF into V2, then three rounds.
    s.V2 ^= 0xFF;
    s.Round();
    s.Round();
    s.Round();
    const uint64_t h = s.V0 ^ s.V1 ^ s.V2 ^ s.V3;
    // Folds the 64-bit result to the 32 bits stored in FHashValue.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

int TAbArchiveList::GenerateHash(const std::string& FileName) {
    // Taken modulo the initial bucket count rather than the current table size, so these numbers
    // do not change as the index grows.
    return static_cast<int>(ElfHash(FileName) % kBucketCount);
}

size_t TAbArchiveList::BucketOf(uint32_t Hash) const { return Hash % FBuckets.size(); }

void TAbArchiveList::Grow() {
    std::vector<TAbArchiveItem*> buckets(FBuckets.size() * 2, nullptr);
    buckets.swap(FBuckets);
    std::vector<TAbArchiveItem*> chain;
    for (TAbArchiveItem* head : buckets) {
        chain.clear();
        // The chain is copied first, because relinking overwrites each FHashNext.
        for (TAbArchiveItem* item = head; item != nullptr; item = item->FHashNext) {
            chain.push_back(item);
        }
        // Oldest first, so that the most recently linked item stays in front.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            TAbArchiveItem* item = *it;
            const size_t bucket = BucketOf(item->FHashValue);
            item->FHashBucket = static_cast<int>(bucket);
            item->FHashNext = FBuckets[bucket];
            FBuckets[bucket] = item;
        }
    }
}

void TAbArchiveList::CheckIndex(int32_t Index) const {
    if (Index < 0 || Index >= Count()) throw EListError(Format(SListIndexError, {int64_t{Index}}));
}

void TAbArchiveList::Link(TAbArchiveItem* Item) {
    Item->FHashValue = NameHash(Item->GetFileName());
    const auto bucket = static_cast<int>(BucketOf(Item->FHashValue));
    Item->FHashBucket = bucket;
    Item->FHashNext = FBuckets[static_cast<size_t>(bucket)];
    FBuckets[static_cast<size_t>(bucket)] = Item;
}

void TAbArchiveList::Unlink(TAbArchiveItem* Item) {
    // An item that was never filed, or was already unlinked, is left alone; otherwise its recorded
    // bucket is walked, not the bucket of its present name.
    if (Item->FHashBucket < 0) return;
    TAbArchiveItem** link = &FBuckets[static_cast<size_t>(Item->FHashBucket)];
    while (*link != nullptr && *link != Item) link = &(*link)->FHashNext;
    if (*link == Item) *link = Item->FHashNext;
    Item->FHashNext = nullptr;
    Item->FHashBucket = -1;
}

void TAbArchiveList::Reserve(int32_t Count) {
    while (static_cast<size_t>(std::max(Count, 0)) > FBuckets.size()) Grow();
    FOrderList.reserve(static_cast<size_t>(std::max(Count, 0)));
}

int32_t TAbArchiveList::Add(std::unique_ptr<TAbArchiveItem> Item) {
    // Growing before the add keeps the item count at or below the bucket count, so chains average
    // at most one item.
    if (FOrderList.size() >= FBuckets.size()) Grow();
    Link(Item.get());
    Item->FListIndex = Count();
    Item->FOwner = this;
    NoteChange(Item->FListIndex);
    FOrderList.push_back(std::move(Item));
    return Count() - 1;
}

void TAbArchiveList::Delete(int32_t Index) {
    CheckIndex(Index);
    Unlink(FOrderList[static_cast<size_t>(Index)].get());
    FOrderList.erase(FOrderList.begin() + Index);
    NoteChange(Index);
    // Every later item moves down one place, so each delete costs time linear in the items after
    // it.
    for (int32_t i = Index; i < Count(); ++i) FOrderList[static_cast<size_t>(i)]->FListIndex = i;
}

int32_t TAbArchiveList::Find(const std::string& FileName) const {
    const uint32_t hash = NameHash(FileName);
    for (const TAbArchiveItem* item = FBuckets[BucketOf(hash)]; item != nullptr;
         item = item->FHashNext) {
        // Names of another hash differ; skipping them spares fetching the name.
        if (item->FHashValue == hash && SameName(item->GetFileName(), FileName)) {
            return item->FListIndex;
        }
    }
    return -1;
}

bool TAbArchiveList::IsActiveDupe(const std::string& FileName) const {
    const uint32_t hash = NameHash(FileName);
    for (const TAbArchiveItem* item = FBuckets[BucketOf(hash)]; item != nullptr;
         item = item->FHashNext) {
        // An item waiting to be deleted does not count as a duplicate, so its name may be added
        // again before the save.
        if (item->FHashValue == hash && SameName(item->GetFileName(), FileName) &&
            item->GetPendingAction() != aaDelete) {
            return true;
        }
    }
    return false;
}

TAbArchiveItem* TAbArchiveList::Get(int32_t Index) const {
    CheckIndex(Index);
    return FOrderList[static_cast<size_t>(Index)].get();
}

void TAbArchiveList::Put(int32_t Index, std::unique_ptr<TAbArchiveItem> Item) {
    CheckIndex(Index);
    auto& slot = FOrderList[static_cast<size_t>(Index)];
    // The slot's old item leaves the index before the new one is filed under the same index.
    Unlink(slot.get());
    Link(Item.get());
    Item->FListIndex = Index;
    Item->FOwner = this;
    NoteChange(Index);
    slot = std::move(Item);
}

std::vector<std::unique_ptr<TAbArchiveItem>> TAbArchiveList::Clear() {
    // The items are handed back detached, with no owner, so their NoteChange calls reach no list.
    std::vector<std::unique_ptr<TAbArchiveItem>> items = std::move(FOrderList);
    FOrderList.clear();
    // The table shrinks back to its initial size.
    FBuckets.assign(kBucketCount, nullptr);
    FUnchanged = 0;
    for (auto& item : items) {
        item->FOwner = nullptr;
        item->FHashNext = nullptr;
        item->FHashBucket = -1;
        item->FListIndex = -1;
    }
    return items;
}

void TAbArchiveList::Rehash(int32_t Index) {
    // Unlink finds the item through the bucket it was filed under, and Link files it by its
    // current name.
    TAbArchiveItem* item = Get(Index);
    Unlink(item);
    Link(item);
}

int32_t TAbArchiveList::IndexOf(const TAbArchiveItem* Item) const {
    const int32_t i = Item->FListIndex;
    // A stale or foreign item gives -1, since its stored position must hold that very item.
    return i >= 0 && i < Count() && FOrderList[static_cast<size_t>(i)].get() == Item ? i : -1;
}

// Counts the longest bucket chain, which shows how evenly the index spreads the names.
int32_t TAbArchiveList::LongestChain() const {
    int32_t longest = 0;
    for (const TAbArchiveItem* head : FBuckets) {
        int32_t length = 0;
        for (const TAbArchiveItem* item = head; item != nullptr; item = item->FHashNext) ++length;
        longest = std::max(longest, length);
    }
    return longest;
}
