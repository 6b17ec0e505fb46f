// KOFFERIX_THREADS: how many threads a job may compress on at once (files
// ahead of the archive and the parts of one large file together: the worker
// pool's budget); the machine's cores unless set.
#pragma once

#include <string>

inline constexpr int kMaxThreadSetting = 256;

// Applies Value (the variable's text, or null when unset) to the worker pool.
// A value that is not a whole number from 1 to kMaxThreadSetting leaves the
// default and says so in Warning.
void ApplyThreadSetting(const char* Value, std::string& Warning);
