/*
 * Runs other tools over an archive and gathers, as text, every way their view of it differs from
 * the expected entries; an empty result means all agree. PeerFindings first requires unzip, 7z,
 * bsdtar and Python, then runs the unzip and 7z tests and the bsdtar, zipinfo and Python zipfile
 * checks in turn, each appending to one findings stream. Capture runs a shell command and returns
 * its standard output and exit status. FromFile and SetMTime read and set a file's time as local
 * "YYYY-MM-DD hh:mm:ss", the same form the checks compare against.
 */
#include "PeerCheck.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace kfxpeers {

namespace {

std::string Quote(const std::string& S) { return "'" + S + "'"; }

// getline yields no empty field after a trailing separator, so "a\nb\n" gives two lines and empty
// input gives none; the bsdtar line count depends on this.
std::vector<std::string> Split(const std::string& Line, char Sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(Line);
    while (std::getline(in, field, Sep)) out.push_back(field);
    return out;
}

std::vector<std::string> Words(const std::string& Line) {
    std::vector<std::string> out;
    std::istringstream in(Line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Takes two hex digits at a time, ignores an odd last digit, and throws through stoi on a non-hex
// pair.
std::string Unhex(const std::string& Hex) {
    std::string out;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Prints the whole mode, file-type bits included, so a regular file of mode 0640 gives "100640".
std::string Octal(uint32_t V) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%o", V);
    return buf;
}

// "-rw-r-----" for a regular file of mode 0640, as ls, zipinfo and bsdtar show it.
std::string ModeString(uint32_t Mode) {
    // Walks the permission bits from 8 down to 0 and cycles through r, w, x; for 0640 bits 8, 7
    // and 5 are set, giving "rw-r-----" after the type letter. Only directories get a type letter
    // other than "-".
    std::string s = S_ISDIR(Mode) ? "d" : "-";
    const char* rwx = "rwx";
    for (int bit = 8; bit >= 0; --bit) s += (Mode >> bit) & 1 ? rwx[(8 - bit) % 3] : '-';
    return s;
}

// command -v exits with 0 only when the shell finds the name.
bool HaveTool(const std::string& Name) {
    return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// The lines of Text that end an entry listing with Name as the last word.
const std::string* LineEndingWith(const std::vector<std::string>& Lines, const std::string& Name) {
    // The character before Name must be a space, so "ab.txt" does not match "b.txt". The first
    // such line wins, and the pointer is valid only while Lines lives.
    for (const auto& l : Lines) {
        if (l.size() > Name.size() && l.compare(l.size() - Name.size(), Name.size(), Name) == 0 &&
            l[l.size() - Name.size() - 1] == ' ') {
            return &l;
        }
    }
    return nullptr;
}

void CheckZipfile(const std::string& Archive, const std::vector<TExpectedEntry>& Expected,
                  const std::string& Password, std::ostringstream& Findings) {
    // Entry n is read back from the file named n in this directory.
    kfxtest::TempDir out;
    std::string cmd = std::string(KFX_PYTHON3) + " " +
                      Quote(KFX_ZIP_TEST_DIR "/zip_peer_check.py") + " " + Quote(Archive) + " " +
                      Quote(out.Path());
    // Appended in two steps: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // " " + std::string&&.
    if (!Password.empty()) {
        cmd += ' ';
        cmd += Quote(Password);
    }
    int status = 0;
    const std::vector<std::string> lines = Split(Capture(cmd, status), '\n');
    // Unless the first line is "testzip ok", only that line is reported and no entry is compared.
    if (lines.empty() || lines[0] != "testzip ok") {
        Findings << "zipfile: " << (lines.empty() ? "no output" : lines[0]) << "\n";
        return;
    }
    size_t n = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto f = Split(lines[i], '\t');
        // Lines of any other shape are reported as they stand. The nine-field minimum keeps every
        // index read below in range.
        if (f.empty() || f[0] != "entry" || f.size() < 9) {
            Findings << "zipfile: " << lines[i] << "\n";
            continue;
        }
        // Extra entries are still counted, so the final count reports the true total.
        if (n >= Expected.size()) {
            Findings << "zipfile: unexpected entry " << Unhex(f[1]) << "\n";
            ++n;
            continue;
        }
        // Entries are matched by position, not by name.
        const TExpectedEntry& e = Expected[n];
        const std::string name = Unhex(f[1]);
        if (name != e.Name)
            Findings << "zipfile: entry " << n << " is " << name << ", not " << e.Name << "\n";
        // stoull throws if the size field is not a number.
        if (std::stoull(f[2]) != e.Data.size()) {
            Findings << "zipfile: " << e.Name << " size " << f[2] << ", not " << e.Data.size()
                     << "\n";
        }
        if (f[5] != Octal(e.Mode))
            Findings << "zipfile: " << e.Name << " mode " << f[5] << ", not " << Octal(e.Mode)
                     << "\n";
        if (f[6] != e.MTime)
            Findings << "zipfile: " << e.Name << " time " << f[6] << ", not " << e.MTime << "\n";
        if (kfxtest::ReadFileBytes(out / std::to_string(n)) != e.Data) {
            Findings << "zipfile: " << e.Name << " reads back other bytes\n";
        }
        ++n;
    }
    if (n != Expected.size())
        Findings << "zipfile: " << n << " entries, not " << Expected.size() << "\n";
}

// zipinfo -T: "-rw-r-----  2.0 unx  6 tx defN 20210615.134522 a.txt".
void CheckZipinfo(const std::string& Archive, const std::vector<TExpectedEntry>& Expected,
                  std::ostringstream& Findings) {
    int status = 0;
    // -Z makes unzip act as zipinfo and -T prints sortable decimal times. stderr is merged, so
    // error text reaches the lines too.
    const std::string text = Capture("unzip -Z -T " + Quote(Archive) + " 2>&1", status);
    const auto lines = Split(text, '\n');
    if (status != 0) Findings << "zipinfo: exit status " << status << ": " << text << "\n";
    for (const auto& e : Expected) {
        const std::string* line = LineEndingWith(lines, e.Name);
        if (line == nullptr) {
            Findings << "zipinfo: no " << e.Name << "\n";
            continue;
        }
        const auto w = Words(*line);
        // "2021-06-15 13:45:22" becomes "20210615.134522".
        std::string stamp = e.MTime;  // "YYYY-MM-DD hh:mm:ss" -> "YYYYMMDD.hhmmss"
        std::erase(stamp, '-');
        std::erase(stamp, ':');
        std::replace(stamp.begin(), stamp.end(), ' ', '.');
        // Fields follow the sample line above: mode first, size fourth, time stamp seventh.
        if (w.size() < 7 || w[0] != ModeString(e.Mode) || w[3] != std::to_string(e.Data.size()) ||
            w[6] != stamp) {
            Findings << "zipinfo: " << *line << "\n";
        }
    }
}

// A name as bsdtar prints it: bytes of a name that is not UTF-8 come out as
// octal escapes ("caf\351.txt").
std::string BsdtarName(const std::string& Name) {
    // A valid UTF-8 name is unchanged; otherwise each byte from 0x80 up becomes a backslash and
    // three octal digits, so 0xE9 gives "\351".
    if (IsValidUtf8(Name)) return Name;
    std::string out;
    for (const char ch : Name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        }
    }
    return out;
}

// bsdtar -tvf: "-rw-r-----  0 0      0           6 Jun 15  2021 a.txt". It takes
// the time from an extended time stamp field when there is one.
void CheckBsdtar(const std::string& Archive, const std::vector<TExpectedEntry>& Expected,
                 std::ostringstream& Findings) {
    int status = 0;
    const std::string text = Capture("bsdtar -tvf " + Quote(Archive) + " 2>&1", status);
    const auto lines = Split(text, '\n');
    if (status != 0) Findings << "bsdtar: exit status " << status << ": " << text << "\n";
    // bsdtar prints one line per entry, and merged stderr lines count here too.
    if (lines.size() != Expected.size()) Findings << "bsdtar: " << lines.size() << " lines\n";
    for (const auto& e : Expected) {
        const std::string* line = LineEndingWith(lines, BsdtarName(e.Name));
        const auto w = line ? Words(*line) : std::vector<std::string>{};
        // The date as ls shows it: "Jun 15  2021", or "Jun 15 13:45" within half a year.
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // The fixed layout puts the month at offset 5 and the day at offset 8; stoi turns "05"
        // into "5", as ls prints it. Either the year or hh:mm is accepted, without checking which
        // one the date calls for.
        const int month = std::stoi(e.MTime.substr(5, 2));
        const std::string day = std::to_string(std::stoi(e.MTime.substr(8, 2)));
        const bool dated = w.size() >= 8 && w[5] == months[month - 1] && w[6] == day &&
                           (w[7] == e.MTime.substr(0, 4) || w[7] == e.MTime.substr(11, 5));
        if (w.size() < 8 || w[0] != ModeString(e.Mode) || w[4] != std::to_string(e.Data.size()) ||
            !dated) {
            Findings << "bsdtar: " << (line ? *line : "no " + e.Name) << "\n";
        }
    }
}

}  // namespace

std::string Python() { return KFX_PYTHON3; }

// Reads standard output to EOF before pclose. Status is the exit code, or -1 when the command did
// not exit normally, for example when a signal killed it.
std::string Capture(const std::string& Command, int& Status) {
    FILE* p = ::popen(Command.c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run " + Command);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int raw = ::pclose(p);
    Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

bool Run(const std::string& Command) { return std::system(Command.c_str()) == 0; }

// The time is formatted in local time, in the form SetMTime parses, and the whole st_mode is kept,
// type bits included.
TExpectedEntry FromFile(const std::string& Name, const std::string& Path) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + Path);
    std::tm tm{};
    ::localtime_r(&st.st_mtime, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    return {Name, kfxtest::ReadFileBytes(Path), static_cast<uint32_t>(st.st_mode), stamp};
}

void SetMTime(const std::string& Path, const std::string& LocalTime) {
    std::tm tm{};
    if (::strptime(LocalTime.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) {
        throw std::runtime_error("bad time " + LocalTime);
    }
    // -1 lets mktime decide whether daylight saving applies. The access and modification times are
    // both set to the same instant.
    tm.tm_isdst = -1;
    const utimbuf times{std::mktime(&tm), std::mktime(&tm)};
    if (::utime(Path.c_str(), &times) != 0)
        throw std::runtime_error("cannot set the time of " + Path);
}

std::string PeerFindings(const std::string& Archive, const std::vector<TExpectedEntry>& Expected,
                         const std::string& Password) {
    std::ostringstream findings;
    // A missing tool ends the check with findings, so a run never passes without every peer.
    for (const char* tool : {"unzip", "7z", "bsdtar", KFX_PYTHON3}) {
        if (!HaveTool(tool)) findings << tool << " is not installed\n";
    }
    if (!findings.str().empty()) return findings.str();

    int status = 0;
    // unzip takes the password after -P, while 7z takes it attached to -p. stdin from /dev/null
    // keeps 7z from waiting at a password prompt.
    const std::string pw = Password.empty() ? std::string() : " -P " + Quote(Password);
    const std::string unzip = Capture("unzip -tq" + pw + " " + Quote(Archive) + " 2>&1", status);
    if (status != 0) findings << "unzip -t: " << unzip << "\n";
    const std::string p7 = Password.empty() ? std::string() : " -p" + Quote(Password);
    const std::string seven =
        Capture("7z t -y" + p7 + " " + Quote(Archive) + " </dev/null 2>&1", status);
    // A zero exit alone is not enough; the output must also hold "Everything is Ok".
    if (status != 0 || seven.find("Everything is Ok") == std::string::npos) {
        findings << "7z t: exit status " << status << "\n" << seven << "\n";
    }
    // Each check still runs after earlier findings, so one report lists every disagreement.
    CheckBsdtar(Archive, Expected, findings);
    CheckZipinfo(Archive, Expected, findings);
    CheckZipfile(Archive, Expected, Password, findings);
    return findings.str();
}

}  // namespace kfxpeers
