// avr-board: an AVR firmware run by simavr in real time, its first UART on a pseudo-terminal, as
// a board on a USB serial port at 9600 baud.
//
//   avr-board FIRMWARE.elf LINK [--reset-on-open] [--boot-ms N] [--mcu NAME] [--f-cpu HZ]
//
// LINK becomes a symbolic link to the pty's slave device (replaced atomically, removed at exit),
// so a restarted board, which may get another pty, keeps the same name. Once it is there,
// "ready <slave device>" goes to stdout; every event (open, close, boot) goes to stderr.
//
// Real time: simavr runs several times faster than the AVR would, so the emulated clock is held
// to the wall clock (the AVR runs up to "now" in steps of 0.5 ms, then the runner sleeps).
// A byte takes its 10 bits on the wire (8N1): what the firmware sends reaches the pty when its
// last bit has left, and bytes from the pty enter the UART one byte time apart. simavr 1.6 counts
// 11 bits a byte inside the UART; the runner corrects that to 10 whenever the firmware sets the
// baud rate.
// The board's side of the port: while nobody has the pty open (the master side sees a hang-up)
// the firmware's output is lost, as on a closed port. With --reset-on-open the AVR resets when
// somebody opens the pty, as a board with auto-reset does when the port's DTR line rises; with
// --boot-ms it is held in reset that long first (a slow bootloader), and input meanwhile is lost.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" {
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_io.h>
#include <sim_irq.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 500us;          // how far the AVR runs ahead of the sleeps
constexpr unsigned kBitsPerByte = 10;  // 8N1: start, eight data bits, stop
constexpr unsigned kHostBaud = 9600;   // the computer's side of the line

volatile sig_atomic_t g_stop = 0;

struct Options {
    std::string firmware;
    std::string link;
    bool reset_on_open = false;
    std::chrono::milliseconds boot{0};
    std::string mcu = "atmega328p";
    std::uint32_t f_cpu = 16'000'000;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "avr-board: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void fail_errno(const std::string& what) {
    fail(what + ": " + std::strerror(errno));
}

long number(std::string_view option, const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0) fail(std::string(option) + " needs a number");
    return value;
}

Options parse(int argc, char** argv) {
    Options o;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--reset-on-open") {
            o.reset_on_open = true;
        } else if (arg == "--boot-ms") {
            o.boot = std::chrono::milliseconds(number(arg, value()));
        } else if (arg == "--mcu") {
            o.mcu = value();
        } else if (arg == "--f-cpu") {
            o.f_cpu = static_cast<std::uint32_t>(number(arg, value()));
        } else if (!arg.starts_with("--") && positional < 2) {
            (positional++ == 0 ? o.firmware : o.link) = arg;
        } else {
            fail(
                "usage: avr-board FIRMWARE.elf LINK [--reset-on-open] [--boot-ms N] "
                "[--mcu NAME] [--f-cpu HZ]");
        }
    }
    if (positional != 2) fail("usage: avr-board FIRMWARE.elf LINK [options]");
    return o;
}

void event(const char* text) {
    std::fprintf(stderr, "avr-board: %s\n", text);
}

// --- The pseudo-terminal and its link ------------------------------------------------------

struct Pty {
    int master = -1;
    std::string slave;
};

Pty make_pty() {
    Pty pty;
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0) {
        fail_errno("no pseudo-terminal");
    }
    pty.slave = ::ptsname(pty.master);
    // Raw from the start, so nothing is translated before the program sets the line up; the
    // slave is closed again, and from then on the master sees a hang-up until somebody opens it.
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail_errno("cannot open " + pty.slave);
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::close(slave);
    return pty;
}

void point_link(const std::string& link, const std::string& target) {
    const std::string temporary = link + ".new" + std::to_string(::getpid());
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    std::filesystem::create_symlink(target, temporary);
    std::filesystem::rename(temporary, link);  // atomic: the name never goes missing
}

void remove_link(const std::string& link, const std::string& target) {
    std::error_code ec;
    if (std::filesystem::read_symlink(link, ec) == target) std::filesystem::remove(link, ec);
}

// True while somebody has the slave side open.
bool connected(int master) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 0) < 0) return true;
    return (fd.revents & POLLHUP) == 0;
}

// --- The AVR and its UART ------------------------------------------------------------------

struct Queued {
    avr_cycle_count_t at;  // the AVR cycle at which the byte is due
    std::uint8_t byte;
};

struct Board {
    avr_t* avr = nullptr;
    avr_uart_t* uart = nullptr;
    avr_irq_t* uart_input = nullptr;
    std::deque<Queued> to_host;  // released to the pty when their last bit has left
    std::deque<Queued> to_avr;   // handed to the UART when their first bit arrives
    avr_cycle_count_t host_line_free = 0;
    avr_cycle_count_t avr_line_free = 0;
};

// The UART's own byte time with 10 bits a byte, from the baud rate the firmware set.
avr_cycle_count_t uart_byte_cycles(const Board& b) {
    const std::uint32_t ubrr =
        avr_regbit_get(b.avr, b.uart->ubrrl) | (avr_regbit_get(b.avr, b.uart->ubrrh) << 8);
    const unsigned per_bit = (ubrr + 1) * (avr_regbit_get(b.avr, b.uart->u2x) ? 8 : 16);
    return static_cast<avr_cycle_count_t>(per_bit) * kBitsPerByte;
}

avr_cycle_count_t host_byte_cycles(const Board& b) {
    return b.avr->frequency * kBitsPerByte / kHostBaud;
}

void on_uart_output(avr_irq_t*, std::uint32_t value, void* param) {
    Board& b = *static_cast<Board*>(param);
    const avr_cycle_count_t start = std::max(b.avr->cycle, b.host_line_free);
    b.host_line_free = start + uart_byte_cycles(b);
    b.to_host.push_back({b.host_line_free, static_cast<std::uint8_t>(value)});
}

avr_uart_t* find_uart(avr_t* avr) {
    for (avr_io_t* io = avr->io_port; io != nullptr; io = io->next) {
        if (io->kind != nullptr && std::strcmp(io->kind, "uart") == 0 &&
            reinterpret_cast<avr_uart_t*>(io)->name == '0') {
            return reinterpret_cast<avr_uart_t*>(io);
        }
    }
    return nullptr;
}

void no_sleep(avr_t*, avr_cycle_count_t) {}  // the pacing does the waiting

// `b` must stay where it is: the UART's output notifies it.
void load(const Options& o, elf_firmware_t& firmware, Board& b) {
    if (elf_read_firmware(o.firmware.c_str(), &firmware) != 0) fail("cannot read " + o.firmware);
    b.avr = avr_make_mcu_by_name(o.mcu.c_str());
    if (b.avr == nullptr) fail("unknown MCU " + o.mcu);
    avr_init(b.avr);
    b.avr->log = LOG_ERROR;
    b.avr->frequency = o.f_cpu;
    b.avr->sleep = no_sleep;
    avr_load_firmware(b.avr, &firmware);
    b.avr->frequency = o.f_cpu;  // the ELF file names none
    std::uint32_t flags = 0;     // no usleep() on polling, no echo of the output on stdout
    avr_ioctl(b.avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    b.uart = find_uart(b.avr);
    if (b.uart == nullptr) fail(o.mcu + " has no UART 0");
    b.uart_input = avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_register_notify(avr_io_getirq(b.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            on_uart_output, &b);
}

// A cycle timer of the AVR: hands the UART the bytes whose first bit is due. Being a timer of
// the emulated clock, it also wakes a sleeping AVR at the right cycle.
avr_cycle_count_t deliver_input(avr_t*, avr_cycle_count_t when, void* param) {
    Board& b = *static_cast<Board*>(param);
    while (!b.to_avr.empty() && b.to_avr.front().at <= when) {
        avr_raise_irq(b.uart_input, b.to_avr.front().byte);
        b.to_avr.pop_front();
    }
    return b.to_avr.empty() ? 0 : b.to_avr.front().at;
}

// Runs the AVR up to `target`, keeping the UART's byte time at 10 bits, then gives the pty the
// bytes whose last bit has left by then.
void run_until(Board& b, avr_cycle_count_t target, int master, bool host_present) {
    while (b.avr->cycle < target) {
        const int state = avr_run(b.avr);
        if (state == cpu_Done || state == cpu_Crashed) fail("the firmware stopped");
        b.uart->cycles_per_byte = uart_byte_cycles(b);
    }
    while (!b.to_host.empty() && b.to_host.front().at <= b.avr->cycle) {
        if (host_present) {
            [[maybe_unused]] auto n = ::write(master, &b.to_host.front().byte, 1);
        }
        b.to_host.pop_front();
    }
}

// --- Real time -----------------------------------------------------------------------------

struct Pace {
    Clock::time_point base_time;
    avr_cycle_count_t base_cycle = 0;
    std::uint32_t frequency = 0;

    avr_cycle_count_t cycle_at(Clock::time_point t) const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - base_time);
        return base_cycle +
               static_cast<avr_cycle_count_t>(static_cast<double>(ns.count()) * frequency / 1e9);
    }
};

void restart(Board& b, Pace& pace) {
    avr_reset(b.avr);
    avr_cycle_timer_cancel(b.avr, deliver_input, &b);
    b.to_host.clear();
    b.to_avr.clear();
    pace = {Clock::now(), b.avr->cycle, b.avr->frequency};
    b.host_line_free = b.avr_line_free = b.avr->cycle;
}

// Bytes the program wrote, each entering the line one byte time after the one before.
void take_input(Board& b, int master, avr_cycle_count_t now) {
    std::uint8_t chunk[256];
    for (;;) {
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            const avr_cycle_count_t start = std::max(now, b.avr_line_free);
            b.avr_line_free = start + host_byte_cycles(b);
            b.to_avr.push_back({start, chunk[i]});
        }
        if (avr_cycle_timer_status(b.avr, deliver_input, &b) == 0) {
            const avr_cycle_count_t at = b.to_avr.front().at;
            avr_cycle_timer_register(b.avr, at > b.avr->cycle ? at - b.avr->cycle : 1,
                                     deliver_input, &b);
        }
    }
}

void drop_input(int master) {
    std::uint8_t chunk[256];
    while (::read(master, chunk, sizeof chunk) > 0) {
    }
}

void sleep_until(Clock::time_point t, int master, bool host_present) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(t - Clock::now());
    if (left <= 0ns) return;
    timespec ts{static_cast<time_t>(left.count() / 1'000'000'000),
                static_cast<long>(left.count() % 1'000'000'000)};
    if (host_present) {  // input wakes it early; a hung-up master would wake it at once
        pollfd fd{master, POLLIN, 0};
        ::ppoll(&fd, 1, &ts, nullptr);
    } else {
        ::nanosleep(&ts, nullptr);
    }
}

void on_signal(int) {
    g_stop = 1;
}

int run(const Options& o) {
    elf_firmware_t firmware{};
    Board b;
    // simavr reports the load on stdout, which carries only the ready line: to stderr with it.
    const int stdout_fd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    load(o, firmware, b);
    std::fflush(stdout);
    ::dup2(stdout_fd, STDOUT_FILENO);
    ::close(stdout_fd);
    const Pty pty = make_pty();
    point_link(o.link, pty.slave);
    std::printf("ready %s\n", pty.slave.c_str());
    std::fflush(stdout);

    Pace pace{Clock::now(), b.avr->cycle, b.avr->frequency};
    bool host_present = false;
    std::optional<Clock::time_point> held_until;  // in reset after an open
    while (!g_stop) {
        const auto now = Clock::now();
        const bool present = connected(pty.master);
        if (present != host_present) {
            host_present = present;
            event(present ? "open" : "close");
            if (present && o.reset_on_open) held_until = now + o.boot;
        }
        if (held_until) {
            drop_input(pty.master);
            if (now < *held_until) {
                sleep_until(std::min(now + kTick, *held_until), pty.master, false);
                continue;
            }
            held_until.reset();
            restart(b, pace);
            event("boot");
        }
        const avr_cycle_count_t target = pace.cycle_at(now);
        if (host_present) take_input(b, pty.master, target);
        run_until(b, target, pty.master, host_present);
        sleep_until(now + kTick, pty.master, host_present);
    }
    remove_link(o.link, pty.slave);
    ::close(pty.master);
    avr_terminate(b.avr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the test that started it
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        fail(e.what());
    }
}
