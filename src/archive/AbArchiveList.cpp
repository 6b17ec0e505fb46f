#include "archive/AbArchiveList.h"

#include <algorithm>

#include "platform/Exceptions.h"

uint32_t TAbArchiveList::NameHash(const std::string& FileName) {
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

int TAbArchiveList::GenerateHash(const std::string& FileName) {
    return static_cast<int>(NameHash(FileName) % kBucketCount);
}

size_t TAbArchiveList::BucketOf(uint32_t Hash) const {
    if (FBuckets.size() > kBucketCount) {
        // The finalizer of MurmurHash3.
        Hash ^= Hash >> 16;
        Hash *= 0x85EBCA6Bu;
        Hash ^= Hash >> 13;
        Hash *= 0xC2B2AE35u;
        Hash ^= Hash >> 16;
    }
    return Hash % FBuckets.size();
}

void TAbArchiveList::Grow() {
    std::vector<TAbArchiveItem*> buckets(FBuckets.size() * 2, nullptr);
    buckets.swap(FBuckets);
    std::vector<TAbArchiveItem*> chain;
    for (TAbArchiveItem* head : buckets) {
        chain.clear();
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
    Unlink(slot.get());
    Link(Item.get());
    Item->FListIndex = Index;
    Item->FOwner = this;
    NoteChange(Index);
    slot = std::move(Item);
}

std::vector<std::unique_ptr<TAbArchiveItem>> TAbArchiveList::Clear() {
    std::vector<std::unique_ptr<TAbArchiveItem>> items = std::move(FOrderList);
    FOrderList.clear();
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
    TAbArchiveItem* item = Get(Index);
    Unlink(item);
    Link(item);
}

int32_t TAbArchiveList::IndexOf(const TAbArchiveItem* Item) const {
    const int32_t i = Item->FListIndex;
    return i >= 0 && i < Count() && FOrderList[static_cast<size_t>(i)].get() == Item ? i : -1;
}
