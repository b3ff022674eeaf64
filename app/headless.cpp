#include "app/headless.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "account/Sheets_Func.h"
#include "app/service_notify.h"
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
#include "store/MySQL_Func.h"
#include "store/host_list.h"

namespace tarvik {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitSettings = 2;
constexpr int kExitNotConfirmed = 3;
constexpr int kExitDataFile = 4;
constexpr timespec kStatusPeriod{2, 0};  // how often the status line is renewed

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

// True when SIGTERM or SIGINT arrived during a sign-in step; the signal is consumed.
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
    while (sigtimedwait(&set, nullptr, &kStatusPeriod) <= 0) {
        service::status(relay::summary(status->snapshot()));
    }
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

// The window's start-up, minus the window: usuario, the e-mail clock, settings, device link.
// The settings come before the device link because `extra_ports` feeds its first listing.
int start_up() {
    usuario = User{};
    relay::start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        61.0;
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
    for (const std::string& warning :
         secret_file_warnings("settings.toml", settings().service_account_key)) {
        console::line({warning});
    }
    try {
        Serial_Func::start_link();
    } catch (const datafiles::LiteralError& e) {
        fail(e.what());
        // A file that is there but malformed waits for an edit: a restart cannot mend it.
        return e.sort() == datafiles::LiteralError::Sort::open ? kExitFailure : kExitDataFile;
    } catch (const std::exception& e) {
        fail(e.what());
        return kExitFailure;
    }
    return 0;
}

// The Start button's sign-in with the settings in place of the fields.
int sign_in() {
    usuario.email = settings().login_email;
    usuario.password = settings().login_password;
    MySQL_Func::MySQL_Login(usuario.email);
    if (stop_requested()) return -1;
    try {
        const auto id = Sheets_Func::Confirma_Login(usuario.email, usuario.password);
        if (!id) {
            fail("Wrong login or password / Login ou senha incorretos (login_email \"" +
                 usuario.email + "\")");
            return kExitNotConfirmed;
        }
        usuario.user_id = *id;
    } catch (const Sheets_Func::SheetsError& e) {
        fail(std::string("account check failed: ") + e.what());
        return kExitFailure;
    }
    if (stop_requested()) return -1;
    return 0;
}

// What the sign-in process hands back: sign_in()'s result and the user id it found.
struct SignInOutcome {
    int status = kExitFailure;
    std::int64_t user_id = 0;
};

// In the child: sign_in(), its outcome down the pipe, and the end of the child.
[[noreturn]] void sign_in_as_child(int answer_fd) {
    SignInOutcome outcome;
    outcome.status = sign_in();
    outcome.user_id = usuario.user_id;
    [[maybe_unused]] const auto written = write(answer_fd, &outcome, sizeof outcome);
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    _exit(0);
}

// The child's outcome; false when it ended without one.
bool read_outcome(int fd, SignInOutcome& outcome) {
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

// sign_in() in a child process that ends once it has answered, so the account check's TLS and
// RSA code (libcurl, OpenSSL) and its buffers never become part of the long-running bridge's
// memory. Same steps, lines and results; in this process when no child can be made.
int sign_in_apart() {
    service::status("signing in as " + settings().login_email);
    int fds[2];
    if (pipe(fds) != 0) return sign_in();
    std::cout.flush();
    std::fflush(stdout);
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
    SignInOutcome outcome;
    const bool answered = read_outcome(fds[0], outcome);
    close(fds[0]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!answered) {
        fail("the sign-in ended without an answer");
        return kExitFailure;
    }
    usuario.user_id = outcome.user_id;
    if (outcome.status == 0 && stop_requested()) return -1;  // a signal sent to this process
    return outcome.status;
}

int headless() {
    block_stop_signals();
    if (int status = start_up(); status != 0) return status;
    if (stop_requested()) return 0;

    const int signed_in = sign_in_apart();
    if (signed_in < 0) return 0;
    if (signed_in != 0) return signed_in;

    const std::string port = settings().port;
    const Watch watch = watch_relay(port);
    try {
        relay::Inicio(port);
    } catch (const Serial_Func::PortError& e) {
        relay::set_listener({});
        fail("Port could not be opened / Não foi possível abrir a porta: " + port + ": " +
             e.what());
        return kExitFailure;
    }
    const std::unique_ptr<metrics::TextFile> metrics_file = write_metrics(watch);
    const relay::StatusBoard* status = service::active() ? watch.status.get() : nullptr;
    if (status) service::ready(relay::summary(status->snapshot()));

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
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::_Exit(status);
}

}  // namespace tarvik
