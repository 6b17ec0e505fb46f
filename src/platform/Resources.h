// Named raw-data resources compiled into the program. A library that carries
// resources registers them before their first lookup; the lookup then finds
// them by name, as a program finds the resources of its own file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct TResourceData {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

// Registers (or replaces) the resource Name. The bytes must outlive the process.
void RegisterResource(const std::string& Name, const uint8_t* Data, size_t Size);
// The resource of that name, or nullptr.
const TResourceData* FindResource(const std::string& Name);
