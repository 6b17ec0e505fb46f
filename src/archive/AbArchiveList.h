// The item list: the archive's items in order, owned, with a name index.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/AbArchiveItem.h"
#include "platform/SysUtils.h"

// The items in archive order, owned, indexed by name in a hash table of 1021
// chains (most recently linked first). The table doubles whenever the items
// outnumber its chains, so that a lookup stays O(1) in archives of many
// thousand entries, and its hash is keyed per process, so that no choice of
// names makes it slower. Names compare without the case of the 26 ASCII
// letters.
class TAbArchiveList {
public:
    static constexpr int kBucketCount = 1021;

    TAbArchiveList() : FBuckets(kBucketCount, nullptr) {}
    TAbArchiveList(const TAbArchiveList&) = delete;
    TAbArchiveList& operator=(const TAbArchiveList&) = delete;

    // Appends the item and returns its index.
    int32_t Add(std::unique_ptr<TAbArchiveItem> Item);
    // Makes room in the name index for Count items in all, so that filling a
    // list of known size does not re-file its items as it grows.
    void Reserve(int32_t Count);
    // Frees the item at Index; the items behind it move down. EListError when out of range.
    void Delete(int32_t Index);
    // Index of the most recently linked item of that name, or -1.
    int32_t Find(const std::string& FileName) const;
    // Whether an item of that name exists whose action is not aaDelete.
    bool IsActiveDupe(const std::string& FileName) const;
    TAbArchiveItem* Get(int32_t Index) const;
    // Frees the item at Index and stores Item there.
    void Put(int32_t Index, std::unique_ptr<TAbArchiveItem> Item);
    int32_t Count() const { return static_cast<int32_t>(FOrderList.size()); }
    // Empties the list and hands the items, in order, to the caller.
    std::vector<std::unique_ptr<TAbArchiveItem>> Clear();
    // Takes the item at Index out of the name index and files it again under
    // its current name; for an item that was renamed.
    void Rehash(int32_t Index);
    // Position of an item of this list, or -1.
    int32_t IndexOf(const TAbArchiveItem* Item) const;
    // The most items one chain of the name index holds: what one lookup may
    // have to pass.
    int32_t LongestChain() const;

    // How many leading items have not changed since the last MarkUnchanged:
    // neither their pending action, nor what their format says they changed,
    // nor their place in the list. A saver that runs after every added file
    // skips those instead of visiting every item each time.
    int32_t UnchangedCount() const { return FUnchanged; }
    // Declares the first Count items unchanged as of now.
    void MarkUnchanged(int32_t Count) { FUnchanged = Count; }
    void NoteChange(int32_t Index) {
        if (Index < FUnchanged) FUnchanged = Index;
    }

    // The ELF hash of the upper-cased name modulo kBucketCount: the chain
    // number the format's callers know; the index itself uses a keyed hash.
    static int GenerateHash(const std::string& FileName);
    static bool SameName(const std::string& A, const std::string& B) { return SameText(A, B); }

private:
    void CheckIndex(int32_t Index) const;
    // The index's hash of the upper-cased name, keyed per process.
    static uint32_t NameHash(const std::string& FileName);
    // The chain for a name hash.
    size_t BucketOf(uint32_t Hash) const;
    // Doubles the table; each chain keeps its order.
    void Grow();
    void Link(TAbArchiveItem* Item);
    // Unlinks Item from the chain of the bucket it was filed under.
    void Unlink(TAbArchiveItem* Item);

    std::vector<std::unique_ptr<TAbArchiveItem>> FOrderList;
    std::vector<TAbArchiveItem*> FBuckets;
    int32_t FUnchanged = 0;
};
