/*
 * Splits and builds path names by string work on "/", and wraps getcwd, chdir and realpath.
 * ExpandFileName only rewrites text and never consults a link, unlike ResolveLinks.
 */
#include "platform/Paths.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"

std::string GetCurrentDir() {
    std::vector<char> buf(PATH_MAX);
    // A path longer than the buffer fails with ERANGE, so the buffer doubles until it fits; any
    // other failure yields "".
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

bool SetCurrentDir(const std::string& Dir) { return ::chdir(Dir.c_str()) == 0; }

TCurrentDirGuard::TCurrentDirGuard(const std::string& Dir) {
    if (Dir.empty()) return;
    FSaved = GetCurrentDir();
    // The old directory is saved first. FChanged is set only after the change succeeds, so the
    // destructor restores nothing otherwise.
    if (!SetCurrentDir(Dir)) RaiseLastOSError();
    FChanged = true;
}

TCurrentDirGuard::~TCurrentDirGuard() {
    if (FChanged) SetCurrentDir(FSaved);
}

std::string ExpandFileName(const std::string& FileName) {
    std::string full = FileName;
    if (full.empty() || full[0] != '/') full = IncludeTrailingPathDelimiter(GetCurrentDir()) + full;
    std::vector<std::string> parts;
    size_t i = 0;
    // Example: with cwd "/home/u", "a/../b/./c/" gives "/home/u/b/c/", and ".." at the root stays
    // there. The "<=" lets the part after the final "/" be read.
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    // Keeps "/" for the root, and keeps a trailing slash the input had.
    if (out.empty() || (!full.empty() && full.back() == '/')) out += "/";
    return out;
}

std::string ResolveLinks(const std::string& FileName) {
    // realpath allocates its result with malloc; the unique_ptr frees it.
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(FileName.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : FileName;
}

std::string ExtractFilePath(const std::string& FileName) {
    const size_t p = FileName.rfind('/');
    return p == std::string::npos ? std::string() : FileName.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& FileName) {
    const size_t p = FileName.rfind('/');
    return p == std::string::npos ? FileName : FileName.substr(p + 1);
}

std::string ExtractFileExt(const std::string& FileName) {
    const std::string name = ExtractFileName(FileName);
    // Only the bare name is searched: "a.b/c" has no extension, and "x.tar.gz" gives ".gz".
    const size_t p = name.rfind('.');
    return p == std::string::npos ? std::string() : name.substr(p);
}

std::string IncludeTrailingPathDelimiter(const std::string& Dir) {
    if (!Dir.empty() && Dir.back() == '/') return Dir;
    return Dir + "/";
}
