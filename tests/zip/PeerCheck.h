// The four peer tools as judges of archives we write: unzip -t, 7z t,
// bsdtar -tvf and Python's zipfile (testzip, then every entry read back).
// Listings of zipfile, zipinfo and bsdtar must show each entry's name, size,
// permissions and (zipfile, zipinfo) modification time as the source file had
// them, and zipfile must read back its bytes exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kfxpeers {

// What one entry must hold.
struct TExpectedEntry {
    std::string Name;
    std::vector<uint8_t> Data;
    uint32_t Mode = 0;  // st_mode of the source: file type and permission bits
    std::string MTime;  // local time "YYYY-MM-DD hh:mm:ss", even seconds
};

// The entry a file stands for, stored under Name.
TExpectedEntry FromFile(const std::string& Name, const std::string& Path);
// Sets a file's modification time to a local time "YYYY-MM-DD hh:mm:ss"; with
// even seconds it is exactly what a DOS time stamp can hold.
void SetMTime(const std::string& Path, const std::string& LocalTime);

// What the peers found wrong with Archive, one line per finding; empty when
// every peer accepts it and sees exactly Expected, in this order. A peer that
// is not installed is a finding too (scripts/install-deps.sh installs them).
std::string PeerFindings(const std::string& Archive, const std::vector<TExpectedEntry>& Expected,
                         const std::string& Password = {});

// The Python interpreter the checks run.
std::string Python();

// Runs a shell command and returns its standard output; Status gets the exit status.
std::string Capture(const std::string& Command, int& Status);
// Runs a shell command; true when it exited with 0.
bool Run(const std::string& Command);

}  // namespace kfxpeers
