// Figures of the serial link on a pseudo-terminal board:
//   - Le_Serial latency: from the board's write of a line to Le_Serial's return (median, p90);
//   - CPU time of the process while Le_Serial waits out 10 read time-outs on a silent board;
//   - shut during a pending read: from the close call to the read's return (median, p90);
//   - shut during a read that drops a flood without line breaks, and during a write to a board
//     that has stopped reading: from the close call to the call's return (median, p90);
//   - a 2 s flood without line breaks read through Le_Serial: bytes taken, the longest read, and
//     the growth of the process's peak memory;
//   - the 0.1 s pause of a command pair: how late SerialPort::wait ends, side by side with one
//     plain ppoll() sleep of 0.1 s at the thread's default timer slack.
// Prints one line per figure. Usage: bench_device [ROUNDS]
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "device/Serial_Func.h"
#include "device/serial_port.h"
#include "tests/support/pty/pty_board.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-44s median %.3f ms  p90 %.3f ms  max %.3f ms  (n=%zu)\n", what,
                samples[samples.size() / 2], samples[samples.size() * 9 / 10], samples.back(),
                samples.size());
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto sec = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

void read_latency(tarvik::testing::PtyBoard& board, int rounds) {
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        std::promise<Clock::time_point> written;
        std::thread writer([&] {
            std::this_thread::sleep_for(5ms);  // Le_Serial is waiting by now
            auto at = Clock::now();
            board.write("#OK\r\n");
            written.set_value(at);
        });
        auto line = Serial_Func::Le_Serial();
        auto returned = Clock::now();
        writer.join();
        if (line != "#OK") std::fprintf(stderr, "unexpected reply\n");
        samples.push_back(ms(returned - written.get_future().get()));
    }
    report("Le_Serial after the line reaches the pty:", samples);
}

void silent_wait_cpu() {
    auto wall = Clock::now();
    double cpu = cpu_seconds();
    for (int i = 0; i < 10; ++i) Serial_Func::Le_Serial();
    double used = cpu_seconds() - cpu;
    double elapsed = std::chrono::duration<double>(Clock::now() - wall).count();
    std::printf("%-44s %.4f s CPU over %.2f s = %.3f %%\n",
                "silent board, 10 read time-outs:", used, elapsed, 100.0 * used / elapsed);
}

void close_latency(tarvik::testing::PtyBoard& board, int rounds) {
    std::vector<double> to_return;
    for (int i = 0; i < rounds; ++i) {
        Serial_Func::SerialPort port(30s);
        port.open(board.slave_path());
        auto reader = std::async(std::launch::async, [&] {
            port.read_line();
            return Clock::now();
        });
        std::this_thread::sleep_for(5ms);
        auto closed = Clock::now();
        port.shut();
        to_return.push_back(ms(reader.get() - closed));
    }
    report("close during a pending read, to its return:", to_return);
}

void flood_memory(tarvik::testing::PtyBoard& board) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    std::size_t flooded = 0;
    std::thread flood([&] {
        flooded = board.flood('x', 2s);
        board.write("\n");
    });
    Clock::duration longest{};
    const auto end = Clock::now() + 2500ms;
    while (Clock::now() < end) {
        const auto start = Clock::now();
        Serial_Func::Le_Serial();
        longest = std::max(longest, Clock::now() - start);
    }
    flood.join();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%-44s %.1f MB taken, longest read %.0f ms, peak memory +%ld KiB\n",
                "2 s flood without line breaks:", flooded / 1e6, ms(longest),
                after.ru_maxrss - before.ru_maxrss);
}

void close_during_flood(tarvik::testing::PtyBoard& board, int rounds) {
    std::vector<double> to_return;
    for (int i = 0; i < rounds; ++i) {
        Serial_Func::SerialPort port(30s);
        port.open(board.slave_path());
        std::thread flood([&] { board.flood('x', 300ms); });
        auto reader = std::async(std::launch::async, [&] {
            while (port.read_line()) {  // the cut line, then the flood dropped up to the close
            }
            return Clock::now();
        });
        std::this_thread::sleep_for(100ms);
        auto closed = Clock::now();
        port.shut();
        to_return.push_back(ms(reader.get() - closed));
        flood.join();
    }
    report("close during a flood, to the read's return:", to_return);
}

void close_during_stalled_write(tarvik::testing::PtyBoard& board, int rounds) {
    std::vector<double> to_return;
    const std::string more_than_the_pty_holds(256 * 1024, 'c');
    board.set_reading(false);
    for (int i = 0; i < rounds; ++i) {
        Serial_Func::SerialPort port(1s);
        port.open(board.slave_path());
        auto writer = std::async(std::launch::async, [&] {
            try {
                port.write_all(more_than_the_pty_holds);
            } catch (const std::exception&) {
            }
            return Clock::now();
        });
        std::this_thread::sleep_for(100ms);  // well inside the 2 s stall limit
        auto closed = Clock::now();
        port.shut();
        to_return.push_back(ms(writer.get() - closed));
    }
    board.set_reading(true);
    report("close during a stalled write, to its return:", to_return);
}

}  // namespace

// Taking turns, each sleep on a fresh thread: SerialPort::wait changes the timer slack of its
// thread, which the plain sleep must not inherit.
void pause_lateness(int rounds) {
    std::vector<double> plain;
    std::vector<double> pause;
    Serial_Func::SerialPort port(1s);
    for (int i = 0; i < rounds; ++i) {
        std::thread([&] {
            const timespec tenth{0, 100'000'000};
            const auto begin = Clock::now();
            ::ppoll(nullptr, 0, &tenth, nullptr);
            plain.push_back(ms(Clock::now() - begin) - 100.0);
        }).join();
        std::thread([&] {
            const auto begin = Clock::now();
            port.wait(100ms);
            pause.push_back(ms(Clock::now() - begin) - 100.0);
        }).join();
    }
    report("0.1 s sleep, one plain ppoll: late by", plain);
    report("0.1 s pause, SerialPort::wait: late by", pause);
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    tarvik::console::set_sink([](const std::string&) {});
    tarvik::testing::PtyBoard board;
    Serial_Func::Ligar_Serial(board.path());
    read_latency(board, rounds);
    silent_wait_cpu();
    flood_memory(board);
    Serial_Func::close_port();
    close_latency(board, rounds);
    close_during_flood(board, std::max(rounds / 4, 5));
    close_during_stalled_write(board, std::max(rounds / 4, 5));
    pause_lateness(std::max(rounds / 4, 5));
}
