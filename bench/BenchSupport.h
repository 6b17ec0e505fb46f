// Shared by the benchmark programs: processor-time measurement, the median of
// rounds, and real files from the system read as benchmark input.
//
// Processor time rather than wall time: the machines are shared, and a
// neighbour's load would otherwise land on whichever side ran at the time.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace kfxbench {

// Output that goes into a buffer reused from call to call.
class TSinkStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* Buffer, int32_t Count) override {
        const auto* p = static_cast<const uint8_t*>(Buffer);
        Data.insert(Data.end(), p, p + Count);
        return Count;
    }
    int64_t Seek(int64_t, uint16_t) override { return static_cast<int64_t>(Data.size()); }
    std::vector<uint8_t> Data;
};

namespace fs = std::filesystem;

// Processor time of this thread, in seconds.
inline double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds that Work takes.
template <typename F>
double Seconds(F&& Work) {
    const double start = ThreadSeconds();
    Work();
    return ThreadSeconds() - start;
}

// The median of a non-empty list (the upper one of an even count).
inline double Median(std::vector<double> V) {
    std::nth_element(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(V.size() / 2), V.end());
    return V[V.size() / 2];
}

// At most Cap bytes from the start of a file.
inline std::vector<uint8_t> ReadPrefix(const fs::path& P, size_t Cap) {
    std::ifstream f(P, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() > Cap) d.resize(Cap);
    return d;
}

// The regular files below Dir whose names end in one of Suffixes ("" for
// all), symbolic links left out, in name order, concatenated up to Cap bytes.
inline std::vector<uint8_t> FilesBelow(const fs::path& Dir,
                                       const std::vector<std::string>& Suffixes, size_t Cap) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        const std::string name = it->path().filename().string();
        if (std::any_of(Suffixes.begin(), Suffixes.end(), [&](const std::string& s) {
                return name.size() >= s.size() &&
                       name.compare(name.size() - s.size(), s.size(), s) == 0;
            }))
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> out;
    for (const auto& f : files) {
        if (out.size() >= Cap) break;
        const std::vector<uint8_t> d = ReadPrefix(f, Cap - out.size());
        out.insert(out.end(), d.begin(), d.end());
    }
    return out;
}

// The first of Paths that exists (links followed), up to Cap bytes; empty
// when none does.
inline std::vector<uint8_t> FirstExisting(std::initializer_list<const char*> Paths, size_t Cap) {
    for (const char* p : Paths)
        if (fs::exists(p)) return ReadPrefix(fs::canonical(p), Cap);
    return {};
}

}  // namespace kfxbench
