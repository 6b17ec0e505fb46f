// Helpers of the ZIP tests: archives assembled byte by byte (independently of
// the record writers under test), an archive loaded from bytes in memory, and
// Python's zipfile as the oracle for real archives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "support/ZipBuilder.h"
#include "zip/Abziptyp.h"

namespace kfxziptest {

using kfxtest::Put16;
using kfxtest::Put32;
std::string Hex(const std::string& Bytes);
// The whole content of a memory stream.
std::string Contents(TMemoryStream& S);
// A memory stream holding Bytes, positioned at 0.
struct TBytesStream : TMemoryStream {
    explicit TBytesStream(const std::string& Bytes);
};

// One entry of an archive to build; the data is stored (method 0 unless set).
struct TEntrySpec {
    std::string Name = {};
    std::string Data = {};
    uint16_t Flag = 0;
    uint16_t Method = 0;
    uint16_t VersionMadeBy = 0x031E;  // Unix, 3.0
    std::string Extra = {};           // central header only
    std::string Comment = {};
    uint32_t ExternalAttributes = 0;
};

// Deviations of the end record from what the entries imply.
using TEndSpec = kfxtest::ZipEnd;

// Local headers with data, central directory, end record (through
// tests/support/ZipBuilder, version needed 1.0, dated 2025-01-01 12:00).
std::string BuildZip(const std::vector<TEntrySpec>& Entries, const TEndSpec& End = {});
// The 22-byte end record alone (plus comment).
std::string EndRecordOnly(const std::string& Comment = {});

// An archive over bytes in memory, not yet loaded.
struct TLoadedZip {
    TMemoryStream Stream;
    std::unique_ptr<TAbZipArchive> Archive;
};
std::unique_ptr<TLoadedZip> OpenZip(const std::string& Bytes);
// Opens and loads; exceptions pass through.
std::unique_ptr<TLoadedZip> LoadZip(const std::string& Bytes);

// What Python's zipfile reports for one entry. Name is the stored bytes
// (re-encoded the way zipfile decoded them).
struct TOracleEntry {
    std::string Name;
    uint16_t Flag = 0;
    uint16_t Method = 0;
    uint32_t CRC = 0;
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    int64_t Offset = 0;
    uint32_t ExternalAttributes = 0;
    uint16_t InternalAttributes = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t DiskNumber = 0;
    uint16_t Time = 0;
    uint16_t Date = 0;
    std::string Extra;
    std::string Comment;
};
struct TOracleArchive {
    bool Opened = false;
    std::string Error;  // zipfile's complaint when it could not open the file
    std::string Comment;
    std::vector<TOracleEntry> Entries;
};
// Runs tests/zip/zip_oracle.py on the file; Opened false when zipfile refused
// it. Throws std::runtime_error when python3 itself cannot be run.
TOracleArchive PythonZipInfo(const std::string& FileName);
// The same for many files in one run of the interpreter, by file name.
std::map<std::string, TOracleArchive> PythonZipInfo(const std::vector<std::string>& FileNames);
// The interpreter the tests run (the system's python3 when there is one).
std::string Python();

// Runs a shell command; true when it exited with 0.
bool RunShell(const std::string& Command);
// Whether a program is on the PATH.
bool HaveTool(const std::string& Name);

}  // namespace kfxziptest
