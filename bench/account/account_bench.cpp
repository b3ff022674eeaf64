// One account check against the local account service (token exchange with RS256 signing,
// spreadsheet metadata, the search read, the password cell), and the signing step alone.
//
//   build/bench/account/bench_account --benchmark_repetitions=5
//     --benchmark_report_aggregates_only=true
#include "account/Sheets_Func.h"
#include "account/jwt.h"
#include "account/key_record.h"
#include "common/settings.h"
#include "tests/support/accounts/account_rig.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Both benchmarks dereference this without a check, so main() must fill it before running them.
std::unique_ptr<tarvik::test::AccountService> g_service;

// A sheet of 200 accounts; the checked one is in the last row.
tarvik::test::AccountService::Rows accounts() {
    tarvik::test::AccountService::Rows rows;
    for (int i = 1; i <= 200; ++i) {
        rows.push_back({"user" + std::to_string(i) + "@example.com", "Name " + std::to_string(i),
                        "", "password-" + std::to_string(i)});
    }
    return rows;
}

void BM_Confirma_Login(benchmark::State& state) {
    // The library may call this function several times while choosing an iteration count, so each
    // run starts from zero to match its own state.iterations().
    g_service->reset_counts();
    for (auto _ : state) {
        auto id = Sheets_Func::Confirma_Login("user200@example.com", "password-200");
        if (id != 200) state.SkipWithError("the check did not confirm row 200");
        benchmark::DoNotOptimize(id);
    }
    const auto counts = g_service->counts();
    state.counters["requests_per_check"] =
        static_cast<double>(counts.total) / static_cast<double>(state.iterations());
}
// Wall time is used because time spent waiting for the service's replies is not CPU time of this
// thread.
BENCHMARK(BM_Confirma_Login)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignAssertion(benchmark::State& state) {
    // Read before the loop, so loading the key file is not timed.
    const auto key = Sheets_Func::detail::read_key_record(g_service->key_file());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sheets_Func::detail::make_assertion(
            key, "https://spreadsheets.google.com/feeds", 1'700'000'000));
    }
}
BENCHMARK(BM_SignAssertion)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    g_service = std::make_unique<tarvik::test::AccountService>();
    g_service->set_sheet("Contas", accounts());
    tarvik::Settings settings;
    g_service->apply(settings);
    // Confirma_Login receives only the e-mail and password, so the service's settings must be
    // installed before the benchmarks run.
    tarvik::set_settings(settings);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the service while main() is still running, not during static destruction.
    g_service.reset();
    return 0;
}
