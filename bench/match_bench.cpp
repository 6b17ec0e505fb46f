// The name matcher on the inputs that make a backtracking matcher slow: many
// stars against a long name that almost matches (exponential when every
// split is tried), and one star before a long literal run (the worst case of
// retrying from the last star: name length x pattern length).
#include <benchmark/benchmark.h>

#include <string>

#include "util/AbUtils.h"

namespace {

// "*a*a*a*a*a*a*b" against Length "a"s: no split matches.
void BM_PatternMatchSevenStars(benchmark::State& State) {
    const std::string name(static_cast<size_t>(State.range(0)), 'a');
    const std::string pattern = "*a*a*a*a*a*a*b";
    for (auto _ : State) benchmark::DoNotOptimize(AbPatternMatch(name, 1, pattern, 1));
}
BENCHMARK(BM_PatternMatchSevenStars)->Arg(100)->Arg(1000)->Arg(10000);

// "*" + Run "a"s + "b" against Length "a"s: every start of the star's run
// compares up to Run characters before it fails.
void BM_PatternMatchStarBeforeLongRun(benchmark::State& State) {
    const std::string name(static_cast<size_t>(State.range(0)), 'a');
    const std::string pattern = "*" + std::string(static_cast<size_t>(State.range(1)), 'a') + "b";
    for (auto _ : State) benchmark::DoNotOptimize(AbPatternMatch(name, 1, pattern, 1));
    State.SetComplexityN(State.range(0) * State.range(1));
}
BENCHMARK(BM_PatternMatchStarBeforeLongRun)
    ->ArgsProduct({{250, 1000, 4000}, {8, 32}})
    ->Complexity(benchmark::oN);

// The seven stars through the case-insensitive match the extraction uses.
void BM_FileMatchSevenStars(benchmark::State& State) {
    const std::string name =
        "some/dir/" + std::string(static_cast<size_t>(State.range(0)), 'a') + ".txt";
    for (auto _ : State) benchmark::DoNotOptimize(AbFileMatch(name, "*A*A*A*A*A*A*B.TXT"));
}
BENCHMARK(BM_FileMatchSevenStars)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
