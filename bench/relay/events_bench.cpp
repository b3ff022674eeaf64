// What the relay's events cost per cycle, in isolation: the cycle-end event with nobody
// listening (what the relay pays when no window or service manager watches) and with a status
// board folding it (the running screen, the headless bridge under systemd).
// Run: build/bench/relay/events_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <string>

#include "relay/events.h"
#include "relay/status.h"

namespace {

const std::string command = "LED_ON";
const std::string reply = "#T=25.5;H=40";

// The relay's cycle-end report, as Relay.cpp makes it: the texts are built only when listened to.
void report_cycle() {
    if (!relay::listening()) return;
    relay::Event event{relay::EventKind::cycle_completed};
    event.command = command;
    event.reply = reply;
    event.column = "String_C";
    relay::report(event);
}

void BM_CycleEventNobodyListening(benchmark::State& state) {
    relay::set_listener({});
    for (auto _ : state) report_cycle();
}
BENCHMARK(BM_CycleEventNobodyListening);

void BM_CycleEventToStatusBoard(benchmark::State& state) {
    relay::StatusBoard board("/dev/ttyACM0");
    relay::set_listener([&board](const relay::Event& event) { board.on_event(event); });
    for (auto _ : state) report_cycle();
    relay::set_listener({});
}
BENCHMARK(BM_CycleEventToStatusBoard);

// What the window reads four times a second.
void BM_StatusSnapshot(benchmark::State& state) {
    relay::StatusBoard board("/dev/ttyACM0");
    relay::set_listener([&board](const relay::Event& event) { board.on_event(event); });
    for (int i = 0; i < 600; ++i) report_cycle();  // a minute of cycles at 10 per second
    relay::set_listener({});
    for (auto _ : state) benchmark::DoNotOptimize(board.snapshot());
}
BENCHMARK(BM_StatusSnapshot);

}  // namespace

BENCHMARK_MAIN();
