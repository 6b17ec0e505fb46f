// Linked into the suites that CTest runs at several thread budgets: the
// process's pool takes the budget KOFFERIX_THREADS names, as the program's
// does, before the first test runs.
#include <cstdlib>

#include "util/WorkerPool.h"

namespace {

const bool kBudgetTaken = [] {
    if (const char* threads = std::getenv("KOFFERIX_THREADS")) {
        kfx::pool::SetThreadBudget(std::atoi(threads));
    }
    return true;
}();

}  // namespace
