// Path names: splitting and expanding them, following links, and the
// process's current directory (with a guard that restores it).
#pragma once

#include <string>

std::string GetCurrentDir();
bool SetCurrentDir(const std::string& Dir);

// Makes a directory current for a scope and restores the previous one on every
// exit path; an empty directory changes nothing. EInOutError when the
// directory cannot be entered.
class TCurrentDirGuard {
public:
    explicit TCurrentDirGuard(const std::string& Dir);
    ~TCurrentDirGuard();
    TCurrentDirGuard(const TCurrentDirGuard&) = delete;
    TCurrentDirGuard& operator=(const TCurrentDirGuard&) = delete;

private:
    std::string FSaved;
    bool FChanged = false;
};
// An absolute name with "." and ".." components resolved textually.
std::string ExpandFileName(const std::string& FileName);
// The name of the file a path leads to, every symbolic link followed; the
// name as given when that cannot be worked out (the file does not exist).
std::string ResolveLinks(const std::string& FileName);
// Everything up to and including the last "/", or "".
std::string ExtractFilePath(const std::string& FileName);
// Everything after the last "/".
std::string ExtractFileName(const std::string& FileName);
// The extension of the bare name from its last dot, dot included, or "".
std::string ExtractFileExt(const std::string& FileName);
std::string IncludeTrailingPathDelimiter(const std::string& Dir);
