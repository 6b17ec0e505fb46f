/*
 * Reads back what an operation left on disk: one file's bytes as a string, and a sorted listing of
 * everything below a root directory.
 */
#include "support/FileTree.h"

#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace kfxtest {

std::string ReadFileText(const std::string& FileName) {
    const auto bytes = ReadFileBytes(FileName);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> DirectoryTree(const std::string& Root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Root)) {
        // Names are made relative to Root, so the listing does not depend on where the temporary
        // directory is.
        std::string name = fs::relative(e.path(), Root).string();
        if (e.is_directory()) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kfxtest
