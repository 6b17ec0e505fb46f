// Files and directories by name: existence, deletion, renaming, sizes,
// temporary files and the free space of a file system.
#pragma once

#include <cstdint>
#include <string>

bool FileExists(const std::string& FileName);  // a non-directory entry
bool DirectoryExists(const std::string& Dir);
bool DeleteFile(const std::string& FileName);
bool RenameFile(const std::string& OldName, const std::string& NewName);
bool CreateDir(const std::string& Dir);
// Whether the two names lead to one and the same existing file.
bool SameFile(const std::string& A, const std::string& B);
// Size of a file in bytes, or -1.
int64_t FileSize(const std::string& FileName);

// ---------------------------------------------------------------- temp files, drives

// $TMPDIR when it names a directory, else "/tmp/"; always with a trailing "/".
std::string GetTempDir();
// Creates a new, empty, uniquely named file "<Dir>/<Prefix>XXXXXX.TMP" and returns
// its name. Raises EInOutError when it cannot.
std::string CreateTempFileName(const std::string& Dir, const std::string& Prefix);
// Free bytes on the file system holding Path; 2^63 - 1 when the query fails,
// so that free space is never understated.
int64_t DiskFree(const std::string& Path);
// The same, false when the file system cannot be asked (Path does not exist).
bool DiskFreeAt(const std::string& Path, int64_t& Free);
