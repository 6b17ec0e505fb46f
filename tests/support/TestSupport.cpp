/*
 * Implements the shared test helpers. These are a temporary directory removed on destruction,
 * whole-file reads and writes, seeded random bytes, a memory stream that fails with ENOSPC once it
 * reaches a byte limit, and a file size limit that turns writes past it into EFBIG. TFailingStream
 * counts bytes against its own limit before handing them to TMemoryStream. TFileSizeLimit's
 * destructor undoes its constructor in reverse order.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/Exceptions.h"

namespace fs = std::filesystem;

namespace kfxtest {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kfxtest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl in place, so after success tmpl names the created
    // directory.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl + "/";
}

TempDir::~TempDir() {
    // The error_code overload is used so that a failed removal cannot throw from the destructor.
    std::error_code ec;
    fs::remove_all(FPath, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& FileName) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + FileName);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& FileName, const std::vector<uint8_t>& Data) {
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data.data()),
              static_cast<std::streamsize>(Data.size()));
    // One check after the write catches both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + FileName);
}

void WriteFileText(const std::string& FileName, const std::string& Text) {
    WriteFileBytes(FileName, std::vector<uint8_t>(Text.begin(), Text.end()));
}

std::vector<std::string> ListFiles(const std::string& Dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) {
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Numbered(const std::string& Stem, int N) {
    std::string s = Stem;
    s += std::to_string(N);
    return s;
}

std::vector<uint8_t> RandomBytes(size_t Count, uint32_t Seed) {
    std::mt19937 gen(Seed);
    std::vector<uint8_t> out(Count);
    // Each byte is the top 8 bits of one generator output, so the same seed always gives the same
    // bytes.
    for (auto& b : out) b = static_cast<uint8_t>(gen() >> 24);
    return out;
}

std::string FixturesDir() {
    const char* env = std::getenv("KFX_FIXTURES");
    std::string dir = env != nullptr ? env : "../shared/fixtures";
    if (!fs::is_directory(dir)) return {};
    return dir + "/";
}

int32_t TFailingStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    // room is zero or negative once the limit is reached. For example, with limit 10, 8 bytes
    // written and Count 5, 2 bytes are stored, FWritten becomes 10, and the call throws.
    const int64_t room = FLimit - FWritten;
    if (Count > room) {
        if (room > 0) {
            TMemoryStream::Write(Buffer, static_cast<int32_t>(room));
            FWritten += room;
        }
        throw EInOutError(ENOSPC);
    }
    FWritten += Count;
    return TMemoryStream::Write(Buffer, Count);
}

TFileSizeLimit::TFileSizeLimit(uint64_t Bytes) {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    FSavedCurrent = limit.rlim_cur;
    // SIGXFSZ is ignored before the limit is lowered, so exceeding it gives EFBIG instead of
    // ending the process.
    FOldHandler = ::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(Bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TFileSizeLimit::~TFileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(FSavedCurrent);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, FOldHandler);
}

bool UnnamedFilesIn(const std::string& Dir) {
    // The open succeeds only where the filesystem supports unnamed files. The descriptor is closed
    // at once, so the file never gets a name.
    const int fd = ::open(Dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace kfxtest
