/*
 * Parses the KOFFERIX_THREADS text and hands a valid count to the worker pool's budget, or leaves
 * the budget and fills Warning.
 */
#include "app/ThreadSetting.h"

#include <charconv>
#include <cstring>

#include "app/EscapedName.h"
#include "util/WorkerPool.h"

void ApplyThreadSetting(const char* Value, std::string& Warning) {
    Warning.clear();
    if (Value == nullptr || *Value == '\0') return;
    int threads = 0;
    const char* end = Value + std::strlen(Value);
    const auto [at, error] = std::from_chars(Value, end, threads);
    // Rejects text from_chars cannot parse or overflows, trailing characters ("4x" stops at 'x'),
    // and counts outside 1 to 256.
    if (error != std::errc() || at != end || threads < 1 || threads > kMaxThreadSetting) {
        Warning = "KOFFERIX_THREADS=" + EscapedName(Value) +
                  " is not a number of threads from 1 to " + std::to_string(kMaxThreadSetting) +
                  "; every core is used";
        return;
    }
    kfx::pool::SetThreadBudget(threads);
}
