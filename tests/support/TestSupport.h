// Helpers shared by the tests: a private temporary directory per test, file
// contents in and out, and a stream that fails after a given number of bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Classes.h"

namespace kfxtest {

// A fresh directory that is removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory with a trailing "/".
    const std::string& Path() const { return FPath; }
    std::string operator/(const std::string& Name) const { return FPath + Name; }

private:
    std::string FPath;
};

std::vector<uint8_t> ReadFileBytes(const std::string& FileName);
void WriteFileBytes(const std::string& FileName, const std::vector<uint8_t>& Data);
void WriteFileText(const std::string& FileName, const std::string& Text);
// Names of the regular files in Dir (not recursive), sorted.
std::vector<std::string> ListFiles(const std::string& Dir);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> RandomBytes(size_t Count, uint32_t Seed);
// Stem followed by the decimal number N ("f7"). Built by appending: GCC 12
// warns falsely (-Wrestrict, at -O3) on "literal" + std::to_string(N).
std::string Numbered(const std::string& Stem, int N);
// Whether files without a name (O_TMPFILE) can be made in the folder Dir.
bool UnnamedFilesIn(const std::string& Dir);
// The shared fixture folder with a trailing "/", or "" when it is absent.
std::string FixturesDir();

// A memory stream that refuses to take more than Limit bytes in all: the write
// that would pass it transfers what fits and then fails with EInOutError(ENOSPC).
class TFailingStream : public TMemoryStream {
public:
    explicit TFailingStream(int64_t Limit) : FLimit(Limit) {}
    int32_t Write(const void* Buffer, int32_t Count) override;
    int64_t Written() const { return FWritten; }

private:
    int64_t FLimit;
    int64_t FWritten = 0;
};

// Limits the size any file of this process may grow to, as a full disk
// would: a write past Bytes fails with EFBIG (SIGXFSZ is ignored meanwhile).
// The old limit and signal handling come back when the object goes.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(uint64_t Bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    uint64_t FSavedCurrent = 0;
    void (*FOldHandler)(int) = nullptr;
};

}  // namespace kfxtest
