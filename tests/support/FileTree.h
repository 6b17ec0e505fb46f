// Reading back what an operation left on disk: a file's bytes as text, and
// the names of everything below a directory.
#pragma once

#include <string>
#include <vector>

namespace kfxtest {

std::string ReadFileText(const std::string& FileName);
// Everything below Root, relative to it, directories with a trailing "/",
// sorted.
std::vector<std::string> DirectoryTree(const std::string& Root);

}  // namespace kfxtest
