// The part of a ZIP archive the last save wrote behind the entries, kept in
// memory by the archive for the next save; private to the saving code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TAbZipItem;

// What the last save left on disk behind the entries: the central directory
// and the end record, with the items the directory holds (and their
// revisions then). An append reuses the part that still stands instead of
// serializing every header again, and keeps it as the copy to put back on
// failure instead of reading it from the file. The same form describes what
// one save wrote.
struct TSavedDirectory {
    int64_t Position = -1;  // where the directory starts; -1: nothing known
    std::string Directory;
    std::string End;
    struct TEntry {
        const TAbZipItem* Item;
        uint64_t Revision;
        size_t End;  // offset in Directory after this item's header
    };
    std::vector<TEntry> Items;
    // For what a save wrote: how many leading headers it took from the
    // last copy (Directory and Items then hold only the rest).
    size_t Kept = 0;
};
