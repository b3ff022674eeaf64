#include "service/bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "account/Sheets_Func.h"
#include "common/console.h"
#include "common/secret_files.h"
#include "common/settings.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"
#include "metrics/relay_metrics.h"
#include "metrics/text_file.h"
#include "relay/Relay.h"
#include "relay/events.h"
#include "relay/status.h"
#include "service/notify.h"
#include "store/MySQL_Func.h"
#include "store/host_list.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kExitFailure = 1;
constexpr int kExitSettings = 2;
constexpr int kExitNotConfirmed = 3;
constexpr int kExitDataFile = 4;
constexpr int kExitAccountRefused = 5;
constexpr int kExitPortDenied = 6;
// Outcomes of a sign-in that are no exit status.
constexpr int kStopped = -1;      // SIGTERM or SIGINT came
constexpr int kUnreachable = -2;  // the account service could not be reached: try again later

constexpr auto kTick = 2s;            // how often the status line is renewed and the watchdog fed
constexpr auto kFirstRetry = 10s;     // after the first sign-in that could not reach the service
constexpr auto kLongestRetry = 5min;  // the back-off doubles up to this
// A sign-in strings a store insert (10 s to connect, 30 s to answer) and four account requests
// (15 s each) after loading libcurl: one that takes longer than this is given up and tried again.
constexpr auto kSignInLimit = 3min;
constexpr auto kChildGrace = 500ms;  // for the sign-in process to end once told to

timespec timespec_of(Clock::duration time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Standard output and standard error written out, before a fork() or the end of a process.
void flush_console() {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
}

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Blocked in this thread and in every thread started later, so the signals stay pending until
// the main thread takes them with sigwait(): nothing runs in a handler.
void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// In the sign-in process: the stop signals end it at once, as they end any program.
void restore_stop_signals() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// True when SIGTERM or SIGINT arrived; the signal is consumed.
bool stop_requested() {
    const sigset_t set = stop_signals();
    const timespec now{0, 0};
    return sigtimedwait(&set, nullptr, &now) > 0;
}

// Waits for SIGTERM or SIGINT; while a service manager listens, renews its status line meanwhile.
void wait_for_stop_signal(const relay::StatusBoard* status) {
    const sigset_t set = stop_signals();
    if (status == nullptr) {
        int signal_number = 0;
        while (sigwait(&set, &signal_number) != 0) {
        }
        return;
    }
    const timespec period = timespec_of(kTick);
    while (sigtimedwait(&set, nullptr, &period) <= 0) {
        service::status(relay::summary(status->snapshot()));
    }
}

// Waits `time` for SIGTERM or SIGINT, feeding the watchdog and calling `tick` with the time left
// every 2 s. True when the stop came.
template <typename Tick>
bool stop_within(Clock::duration time, Tick&& tick) {
    const sigset_t set = stop_signals();
    const Clock::time_point end = Clock::now() + time;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        tick(end - now);
        service::watchdog();
        const timespec span = timespec_of(std::min<Clock::duration>(end - now, kTick));
        if (sigtimedwait(&set, nullptr, &span) > 0) return true;
    }
    return false;
}

// What tells the service manager's watchdog that the worker moves: the end of every cycle
// (completed, or cut short by the database or the board) and every attempt to reopen the board.
bool worker_moved(relay::EventKind kind) {
    using relay::EventKind;
    switch (kind) {
        case EventKind::cycle_completed:
        case EventKind::database_failed:
        case EventKind::board_lost:
        case EventKind::board_still_lost:
        case EventKind::board_back:
            return true;
        default:
            return false;
    }
}

// What the relay's events feed: the status (for the service manager, and the light of the
// metrics), the metrics when a metrics file is set, and the watchdog when a manager listens.
struct Watch {
    std::shared_ptr<relay::StatusBoard> status;
    std::shared_ptr<metrics::RelayMetrics> metrics;
};

Watch watch_relay(const std::string& port) {
    const bool managed = service::active();
    Watch watch;
    if (!settings().metrics_file.empty()) {
        const std::string& instance = settings().instance;
        watch.metrics = std::make_shared<metrics::RelayMetrics>(instance.empty() ? port : instance);
    }
    if (!managed && !watch.metrics) return watch;
    watch.status = std::make_shared<relay::StatusBoard>(port);
    relay::set_listener([watch, managed](const relay::Event& event) {
        watch.status->on_event(event);
        if (watch.metrics) watch.metrics->on_event(event);
        if (managed && worker_moved(event.kind)) service::watchdog();
    });
    return watch;
}

// The metrics file, rewritten every 10 s while the relay runs; none when no file is set.
std::unique_ptr<metrics::TextFile> write_metrics(const Watch& watch) {
    if (!watch.metrics) return nullptr;
    return std::make_unique<metrics::TextFile>(
        settings().metrics_file, [watch] { return watch.metrics->text(watch.status->snapshot()); });
}

void fail(const std::string& text) {
    std::cout.flush();
    std::cerr << "tarvik-iot --headless: " << text << std::endl;
}

int load_the_settings() {
    try {
        Settings loaded = load_settings();
        MySQL_Func::check_settings(loaded);
        if (loaded.port.empty()) {
            fail(
                "the setting port is empty: name the board's device, e.g. port = "
                "\"/dev/ttyACM0\" in settings.toml or TARVIK_PORT=/dev/ttyACM0");
            return kExitSettings;
        }
        set_settings(std::move(loaded));
        console::set_cycle_lines(settings().cycle_lines == "every" ? console::CycleLines::every
                                                                   : console::CycleLines::changes);
    } catch (const SettingsError& e) {
        fail(e.what());
        return kExitSettings;
    }
    for (const std::string& warning : settings().warnings) console::line({"Warning:", warning});
    return 0;
}

int start_device_link() {
    try {
        Serial_Func::start_link();
    } catch (const datafiles::LiteralError& e) {
        if (e.sort() != datafiles::LiteralError::Sort::open) {
            fail(e.what());
            return kExitDataFile;  // there but malformed: only an edit can mend it
        }
        fail(permission_problem(e.file()).value_or(e.what()));
        return kExitFailure;
    } catch (const std::exception& e) {
        fail(e.what());
        return kExitFailure;
    }
    return 0;
}

// The window's start-up, minus the window: usuario, the e-mail clock, settings, device link.
// The settings come before the device link because `extra_ports` feeds its first listing.
int start_up() {
    usuario = User{};
    relay::start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        61.0;
    if (int status = load_the_settings(); status != 0) return status;
    for (const std::string& warning :
         secret_file_warnings("settings.toml", settings().service_account_key)) {
        console::line({warning});
    }
    return start_device_link();
}

// What a sign-in hands back: its outcome (0, an exit status, kUnreachable), the user id it
// found, and why the account service could not be reached.
struct SignIn {
    int status = kExitFailure;
    std::int64_t user_id = 0;
    char reason[512] = {};
};

// The Start button's sign-in with the settings in place of the fields: the attempt recorded,
// the account checked.
SignIn sign_in() {
    SignIn outcome;
    usuario.email = settings().login_email;
    usuario.password = settings().login_password;
    MySQL_Func::MySQL_Login(usuario.email);
    try {
        const auto id = Sheets_Func::Confirma_Login(usuario.email, usuario.password);
        if (!id) {
            fail("Wrong login or password / Login ou senha incorretos (login_email \"" +
                 usuario.email + "\")");
            outcome.status = kExitNotConfirmed;
            return outcome;
        }
        outcome.user_id = *id;
        outcome.status = 0;
    } catch (const Sheets_Func::SheetsError& e) {
        if (e.retry() == Sheets_Func::SheetsError::Retry::later) {
            std::snprintf(outcome.reason, sizeof outcome.reason, "%s", e.what());
            outcome.status = kUnreachable;
        } else {
            fail(std::string("account check failed: ") + e.what());
            outcome.status = kExitAccountRefused;
        }
    }
    return outcome;
}

// In the child: sign_in(), the database connection closed with a proper quit, the console
// flushed, its outcome down the pipe (after which the parent may end it), and the end of the
// child.
[[noreturn]] void sign_in_as_child(int answer_fd) {
    restore_stop_signals();
    const SignIn outcome = sign_in();
    MySQL_Func::close();
    flush_console();
    [[maybe_unused]] const auto written = write(answer_fd, &outcome, sizeof outcome);
    _exit(0);
}

// The child's outcome; false when it ended without one.
bool read_outcome(int fd, SignIn& outcome) {
    std::size_t got = 0;
    while (got < sizeof outcome) {
        const ssize_t n = read(fd, reinterpret_cast<char*>(&outcome) + got, sizeof outcome - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Ends the sign-in process: waits `grace` for it to end by itself, then kills it.
void reap(pid_t child, Clock::duration grace) {
    const Clock::time_point end = Clock::now() + grace;
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= end) {
            kill(child, SIGKILL);
            while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

enum class Waited { answered, ended, stopped, too_long };

// Waits for the child's answer on `fd`, at most kSignInLimit, feeding the watchdog every 2 s; a
// stop signal ends the wait at once.
Waited await_answer(int fd, SignIn& outcome) {
    const sigset_t set = stop_signals();
    const int signals = signalfd(-1, &set, SFD_CLOEXEC);
    const Clock::time_point end = Clock::now() + kSignInLimit;
    Waited waited = Waited::too_long;
    for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min<Clock::duration>(end - now, kTick));
        const int n = poll(fds, signals >= 0 ? 2 : 1, static_cast<int>(wait.count()) + 1);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && fds[1].revents != 0) {
            waited = Waited::stopped;  // the signal stays pending for stop_requested()
            break;
        }
        if (n > 0 && fds[0].revents != 0) {
            waited = read_outcome(fd, outcome) ? Waited::answered : Waited::ended;
            break;
        }
        service::watchdog();
    }
    if (signals >= 0) close(signals);
    return waited;
}

// sign_in() in a child process that ends once it has answered, so the account check's TLS and
// RSA code (libcurl, OpenSSL) and its buffers never become part of the long-running bridge's
// memory. Same steps, lines and results; in this process when no child can be made.
SignIn sign_in_apart() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return sign_in();
    flush_console();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        sign_in_as_child(fds[1]);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return sign_in();
    }
    SignIn outcome;
    const Waited waited = await_answer(fds[0], outcome);
    close(fds[0]);
    if (waited != Waited::answered) kill(child, SIGTERM);
    reap(child, kChildGrace);
    switch (waited) {
        case Waited::answered:
            break;
        case Waited::stopped:
            outcome.status = kStopped;
            break;
        case Waited::too_long:
            std::snprintf(outcome.reason, sizeof outcome.reason,
                          "the sign-in took longer than %d s",
                          static_cast<int>(std::chrono::seconds(kSignInLimit).count()));
            outcome.status = kUnreachable;
            break;
        case Waited::ended:
            fail("the sign-in ended without an answer");
            outcome.status = kExitFailure;
            break;
    }
    return outcome;
}

std::string seconds(Clock::duration time) {
    const auto s = std::chrono::ceil<std::chrono::seconds>(time).count();
    return std::to_string(s) + " s";
}

// Signs in until the account service answers: while it cannot be reached, again after 10 s,
// then after twice as long each time up to 5 min, one attempt (and its usuarios row) per check.
// 0 when signed in, kStopped after a stop signal, else the exit status.
int sign_in_until_answered() {
    const std::string who = "signing in as " + settings().login_email;
    Clock::duration delay = kFirstRetry;
    for (int attempt = 1;; ++attempt) {
        service::status(attempt == 1 ? who : who + " (attempt " + std::to_string(attempt) + ")");
        const SignIn outcome = sign_in_apart();
        if (outcome.status != kUnreachable) {
            usuario.user_id = outcome.user_id;
            if (outcome.status == 0 && stop_requested()) return kStopped;
            return outcome.status;
        }
        const std::string reason = outcome.reason;
        fail("the account service cannot be reached (" + reason + "); trying again in " +
             seconds(delay));
        const bool stopped = stop_within(delay, [&](Clock::duration left) {
            service::status("account service unreachable, trying again in " + seconds(left) + ": " +
                            reason);
        });
        if (stopped) return kStopped;
        delay = std::min<Clock::duration>(delay * 2, kLongestRetry);
    }
}

// Why the user may not open the device, and what to do: its group, if it has one.
std::string port_denied_hint(const std::string& port) {
    const std::string device = Serial_Func::device_of(port);
    std::string hint = "the user " + running_as().user + " that runs the program may not open it";
    struct stat info {};
    if (stat(device.c_str(), &info) == 0 && info.st_gid != 0) {
        hint += " (add it to the group " + group_name(info.st_gid) + ", which owns " + device + ")";
    }
    return hint;
}

// Opens the board and starts the relay; a board that is not there yet is waited for by the relay.
int start_relay(const std::string& port) {
    try {
        relay::Inicio(port, relay::Absent::wait);
    } catch (const Serial_Func::PortError& e) {
        relay::set_listener({});
        std::string line =
            "Port could not be opened / Não foi possível abrir a porta: " + port + ": " + e.what();
        const bool denied = e.cause() == Serial_Func::PortError::Cause::denied;
        if (denied) line += "; " + port_denied_hint(port);
        fail(line);
        return denied ? kExitPortDenied : kExitFailure;
    }
    return 0;
}

int headless() {
    // A closed pipe on standard output loses console lines; it must not end the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    block_stop_signals();
    if (int status = start_up(); status != 0) return status;
    // Set up and working on it: what follows may wait for the network or the board.
    service::ready();
    if (stop_requested()) return 0;

    const int signed_in = sign_in_until_answered();
    if (signed_in == kStopped) return 0;
    if (signed_in != 0) return signed_in;

    const std::string port = settings().port;
    const Watch watch = watch_relay(port);
    if (int started = start_relay(port); started != 0) return started;
    const std::unique_ptr<metrics::TextFile> metrics_file = write_metrics(watch);
    const relay::StatusBoard* status = service::active() ? watch.status.get() : nullptr;
    if (status) service::status(relay::summary(status->snapshot()));

    wait_for_stop_signal(status);
    service::stopping();
    relay::stop();
    relay::set_listener({});
    if (metrics_file) metrics_file->stop(true);  // a bridge stopped on purpose leaves no figures
    return 0;
}

}  // namespace

void run_headless() {
    const int status = headless();
    flush_console();
    std::_Exit(status);
}

}  // namespace tarvik
