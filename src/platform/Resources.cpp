/*
 * A mutex-guarded map from names to byte ranges; it stores only pointers and sizes, never copies
 * of the data.
 */
#include "platform/Resources.h"

#include <map>
#include <mutex>

namespace {
std::mutex& Guard() {
    static std::mutex m;
    return m;
}
std::map<std::string, TResourceData>& Table() {
    static std::map<std::string, TResourceData> t;
    return t;
}
}  // namespace

void RegisterResource(const std::string& Name, const uint8_t* Data, size_t Size) {
    std::lock_guard<std::mutex> lock(Guard());
    Table()[Name] = TResourceData{Data, Size};
}

const TResourceData* FindResource(const std::string& Name) {
    std::lock_guard<std::mutex> lock(Guard());
    const auto it = Table().find(Name);
    // Map nodes do not move, so the pointer stays valid, though registering the name again changes
    // what it points to.
    return it == Table().end() ? nullptr : &it->second;
}
