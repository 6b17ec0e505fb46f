// Memory of a loaded archive: the resident bytes per entry after
// TAbZipArchive::Load of a central directory of 1,000,000 entries (past the
// classic count, so the archive has a Zip64 end record). The archive is a
// file, read through the engine's own file stream, so that its bytes are not
// counted; what stays resident is the item table. The budget is 500 bytes
// per entry.
//
// usage: load_memory_bench [entries]
// The last line reads:
//     load_bytes_per_entry=B entries=N load_seconds=S
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/Classes.h"
#include "zip/Abziptyp.h"

namespace {

void Put16(std::string& Out, uint32_t V) {
    Out.push_back(static_cast<char>(V));
    Out.push_back(static_cast<char>(V >> 8));
}
void Put32(std::string& Out, uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}
void Put64(std::string& Out, uint64_t V) {
    Put32(Out, static_cast<uint32_t>(V));
    Put32(Out, static_cast<uint32_t>(V >> 32));
}

// Names like a source tree: 50 files per directory.
std::string EntryName(int I) {
    char name[64];
    std::snprintf(name, sizeof name, "src/module%05d/file%07d.txt", I / 50, I);
    return name;
}

// Empty stored entries: local headers, central directory, Zip64 end record,
// locator and end record.
void WriteArchive(const std::string& Path, int Count) {
    std::ofstream out(Path, std::ios::binary);
    std::string central;
    uint64_t offset = 0;
    for (int i = 0; i < Count; ++i) {
        const std::string name = EntryName(i);
        std::string local;
        Put32(local, 0x04034B50);
        for (uint32_t v : {10u, 0u, 0u, 0u, 0x5A21u}) Put16(local, v);
        Put32(local, 0);
        Put32(local, 0);
        Put32(local, 0);
        Put16(local, static_cast<uint32_t>(name.size()));
        Put16(local, 0);
        local += name;
        out << local;
        Put32(central, 0x02014B50);
        for (uint32_t v : {0x031Eu, 10u, 0u, 0u, 0u, 0x5A21u}) Put16(central, v);
        Put32(central, 0);
        Put32(central, 0);
        Put32(central, 0);
        Put16(central, static_cast<uint32_t>(name.size()));
        for (uint32_t v : {0u, 0u, 0u, 0u}) Put16(central, v);
        Put32(central, 0100644u << 16);
        Put32(central, static_cast<uint32_t>(offset));
        central += name;
        offset += local.size();
    }
    std::string end;
    Put32(end, 0x06064B50);
    Put64(end, 44);
    Put16(end, 0x032D);
    Put16(end, 45);
    Put32(end, 0);
    Put32(end, 0);
    Put64(end, static_cast<uint64_t>(Count));
    Put64(end, static_cast<uint64_t>(Count));
    Put64(end, central.size());
    Put64(end, offset);
    Put32(end, 0x07064B50);
    Put32(end, 0);
    Put64(end, offset + central.size());
    Put32(end, 1);
    Put32(end, 0x06054B50);
    for (uint32_t v : {0u, 0u, 0xFFFFu, 0xFFFFu}) Put16(end, v);
    Put32(end, 0xFFFFFFFF);
    Put32(end, 0xFFFFFFFF);
    Put16(end, 0);
    out << central << end;
}

int64_t ResidentBytes() {
    std::ifstream in("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
    char path[] = "/tmp/kofferix-load-memory-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    WriteArchive(path, count);
    malloc_trim(0);
    const int64_t before = ResidentBytes();
    const auto start = std::chrono::steady_clock::now();
    auto archive = std::make_unique<TAbZipArchive>(path, fmOpenRead | fmShareDenyNone);
    archive->Load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t after = ResidentBytes();
    const int32_t items = archive->GetItemCount();
    std::remove(path);
    if (items != count) {
        std::fprintf(stderr, "loaded %d entries of %d\n", items, count);
        return 1;
    }
    std::printf("load_bytes_per_entry=%lld entries=%d load_seconds=%.2f\n",
                static_cast<long long>((after - before) / count), count, seconds);
    return 0;
}
