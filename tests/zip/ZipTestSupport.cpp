/*
 * Builds test ZIP archives from entry specs through the shared test builder, with fixed version
 * and timestamps, and opens them over in-memory streams for the archive class under test. It also
 * runs a Python script over files on disk and parses its tab-separated report into per-file
 * results. OpenZip only wraps the bytes, while LoadZip also calls Load. The report parser needs a
 * "file" line before any other line about that file.
 */
#include "ZipTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kfxziptest {

// Lowercase hex, two digits per byte, high nibble first; byte 0xA5 gives "a5". The uint8_t cast is
// needed because char may be signed, and a negative value would index outside the digit table.
std::string Hex(const std::string& Bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : Bytes) {
        out.push_back(digits[static_cast<uint8_t>(c) >> 4]);
        out.push_back(digits[static_cast<uint8_t>(c) & 15]);
    }
    return out;
}

std::string Contents(TMemoryStream& S) {
    // Copies GetSize bytes from the start of Memory, whatever the stream's current position is.
    return std::string(reinterpret_cast<const char*>(S.Memory()), static_cast<size_t>(S.GetSize()));
}

TBytesStream::TBytesStream(const std::string& Bytes) {
    WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    // After WriteBuffer the position sits at the end, so it is reset to let readers start at the
    // first byte.
    SetPosition(0);
}

namespace {

std::string Unhex(const std::string& Text) {
    std::string out;
    // Stops at the last full pair, so an odd trailing digit is dropped: "a5b" yields the single
    // byte 0xA5, and empty text yields an empty string.
    for (size_t i = 0; i + 1 < Text.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(Text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

constexpr uint16_t kTime = 0x6000;  // 12:00:00
constexpr uint16_t kDate = 0x5A21;  // 2025-01-01

}  // namespace

std::string BuildZip(const std::vector<TEntrySpec>& Entries, const TEndSpec& End) {
    std::vector<kfxtest::ZipEntry> entries;
    for (const TEntrySpec& e : Entries) {
        // Every entry gets version needed 10 and the same time and date. The spec's Extra goes
        // only into the central header.
        entries.push_back({.Name = e.Name,
                           .Data = e.Data,
                           .Method = e.Method,
                           .Flag = e.Flag,
                           .VersionNeeded = 10,
                           .VersionMadeBy = e.VersionMadeBy,
                           .ExternalAttributes = e.ExternalAttributes,
                           .Time = kTime,
                           .Date = kDate,
                           .CentralExtra = e.Extra,
                           .Comment = e.Comment});
    }
    return kfxtest::BuildZipArchive(entries, End);
}

// With no entries, the result is the end record alone, carrying the given comment.
std::string EndRecordOnly(const std::string& Comment) { return BuildZip({}, {.Comment = Comment}); }

std::unique_ptr<TLoadedZip> OpenZip(const std::string& Bytes) {
    auto zip = std::make_unique<TLoadedZip>();
    zip->Stream.WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    zip->Stream.SetPosition(0);
    // Archive keeps a pointer to Stream. Because both live in one heap-allocated struct, that
    // pointer stays valid when the unique_ptr is moved, and Archive is destroyed before Stream.
    zip->Archive = std::make_unique<TAbZipArchive>(&zip->Stream, "test.zip");
    return zip;
}

std::unique_ptr<TLoadedZip> LoadZip(const std::string& Bytes) {
    auto zip = OpenZip(Bytes);
    zip->Archive->Load();
    return zip;
}

bool RunShell(const std::string& Command) { return std::system(Command.c_str()) == 0; }

bool HaveTool(const std::string& Name) {
    // "command -v" exits with 0 only when the name resolves; its output is discarded.
    return RunShell("command -v " + Name + " >/dev/null 2>&1");
}

std::string Python() { return KFX_PYTHON3; }

TOracleArchive PythonZipInfo(const std::string& FileName) {
    // If the report has no "file" line for this name, operator[] returns a default result with
    // Opened false.
    return PythonZipInfo(std::vector<std::string>{FileName})[FileName];
}

std::map<std::string, TOracleArchive> PythonZipInfo(const std::vector<std::string>& FileNames) {
    std::string command = Python() + " '" KFX_ZIP_TEST_DIR "/zip_oracle.py'";
    for (const std::string& name : FileNames) command += " '" + name + "'";
    // Merging stderr into the pipe lets the failure message below include Python's own error text.
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run python3");
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error("zip_oracle.py failed: " + text);

    std::map<std::string, TOracleArchive> results;
    TOracleArchive* result = nullptr;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.empty()) continue;
        // A "file" line switches the target, and a repeated name reuses the same map slot.
        if (f[0] == "file" && f.size() > 1) {
            result = &results[f[1]];
            continue;
        }
        if (result == nullptr) throw std::runtime_error("zip_oracle.py: " + text);
        if (f[0] == "ok") {
            result->Opened = true;
        } else if (f[0] == "error") {
            result->Error = f.size() > 1 ? f[1] : "";
        } else if (f[0] == "comment") {
            result->Comment = f.size() > 1 ? Unhex(f[1]) : "";
        } else if (f[0] == "entry") {
            // Padding makes missing trailing fields empty. Unhex turns an empty field into an
            // empty string, but stoul and stoll throw std::invalid_argument on one.
            f.resize(18);
            TOracleEntry e;
            e.Name = Unhex(f[1]);
            e.Flag = static_cast<uint16_t>(std::stoul(f[2]));
            e.Method = static_cast<uint16_t>(std::stoul(f[3]));
            e.CRC = static_cast<uint32_t>(std::stoul(f[4]));
            e.CompressedSize = std::stoll(f[5]);
            e.UncompressedSize = std::stoll(f[6]);
            e.Offset = std::stoll(f[7]);
            e.ExternalAttributes = static_cast<uint32_t>(std::stoul(f[8]));
            e.InternalAttributes = static_cast<uint16_t>(std::stoul(f[9]));
            e.VersionMadeBy = static_cast<uint16_t>(std::stoul(f[10]));
            e.VersionNeeded = static_cast<uint16_t>(std::stoul(f[11]));
            e.DiskNumber = static_cast<uint16_t>(std::stoul(f[12]));
            e.Time = static_cast<uint16_t>(std::stoul(f[13]));
            e.Date = static_cast<uint16_t>(std::stoul(f[14]));
            e.Extra = Unhex(f[15]);
            e.Comment = Unhex(f[16]);
            result->Entries.push_back(e);
        } else {
            throw std::runtime_error("zip_oracle.py: unexpected line " + line);
        }
    }
    return results;
}

}  // namespace kfxziptest
