// Throughput of parse_literal and text_form on a generated 4 MB data file. Rates are per CPU
// second of the process (the machine is shared); the wall time is printed beside them.
//   literal_bench                      run the benchmarks
//   literal_bench --write-sample FILE  write the generated file (used by vs_python.sh)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/datafiles/sample.h"
#include "datafiles/literal.h"

namespace {

const std::string& sample() {
    static const std::string text = datafiles_bench::sample_file(4 << 20);
    return text;
}

void BM_Parse(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        datafiles::LiteralValue value = datafiles::parse_literal(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TextForm(benchmark::State& state) {
    const std::string& text = sample();
    const datafiles::LiteralValue value = datafiles::parse_literal(text);
    for (auto _ : state) {
        std::string form = datafiles::text_form(value);
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseAndTextForm(benchmark::State& state) {
    const std::string& text = sample();
    for (auto _ : state) {
        std::string form = datafiles::text_form(datafiles::parse_literal(text));
        benchmark::DoNotOptimize(form);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndTextForm)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-sample") == 0) {
        std::ofstream(argv[2], std::ios::binary) << sample();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
