#include "service/sign_in.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "account/Sheets_Func.h"
#include "common/settings.h"
#include "common/user.h"
#include "service/notify.h"
#include "service/output.h"
#include "service/stop_signals.h"
#include "startup/exit_status.h"
#include "startup/reasons.h"
#include "startup/sign_in.h"
#include "store/MySQL_Func.h"

namespace tarvik::service {
namespace {

using namespace std::chrono_literals;
using startup::code;
using startup::ExitStatus;

// A sign-in outcome that is no exit status: the account service could not be reached.
constexpr int kUnreachable = -2;

constexpr auto kFirstRetry = 10s;     // after the first sign-in that could not reach the service
constexpr auto kLongestRetry = 5min;  // the back-off doubles up to this
// A sign-in strings a store insert (10 s to connect, 30 s to answer) and four account requests
// (15 s each) after loading libcurl: one that takes longer than this is given up and tried again.
constexpr auto kSignInLimit = 3min;
constexpr auto kChildGrace = 500ms;  // for the sign-in process to end once told to

// What a sign-in hands back: its outcome (0, an exit status, kUnreachable), the user id it
// found, and why the account service could not be reached.
struct SignIn {
    int status = code(ExitStatus::failure);
    std::int64_t user_id = 0;
    char reason[512] = {};
};

// A refused account check as the sign-in screen words it, with the service's own answer when the
// reason does not quote it.
std::string refusal(const Sheets_Func::SheetsError& e) {
    const reasons::Reason reason = reasons::account_failure(e, settings());
    std::string line = reasons::one_line(reason);
    if (reason.detail != e.what()) line += " (" + std::string(e.what()) + ")";
    return line;
}

// The Start button's sign-in with the settings in place of the fields: the attempt recorded,
// the account checked.
SignIn sign_in() {
    SignIn outcome;
    usuario.email = settings().login_email;
    usuario.password = settings().login_password;
    const startup::SignIn signed_in = startup::sign_in(usuario.email, usuario.password);
    if (const auto& e = signed_in.failure) {
        if (e->retry() == Sheets_Func::SheetsError::Retry::later) {
            std::snprintf(outcome.reason, sizeof outcome.reason, "%s", e->what());
            outcome.status = kUnreachable;
        } else {
            fail(refusal(*e));
            outcome.status = code(ExitStatus::account_refused);
        }
    } else if (!signed_in.user_id) {
        fail("Wrong login or password / Login ou senha incorretos (login_email \"" + usuario.email +
             "\")");
        outcome.status = code(ExitStatus::not_confirmed);
    } else {
        outcome.user_id = *signed_in.user_id;
        outcome.status = 0;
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
        watchdog();
    }
    if (signals >= 0) close(signals);
    return waited;
}

// sign_in() in a child process that ends once it has answered. Same steps, lines and results; in
// this process when no child can be made.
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
            outcome.status = code(ExitStatus::failure);
            break;
    }
    return outcome;
}

std::string seconds(Clock::duration time) {
    const auto s = std::chrono::ceil<std::chrono::seconds>(time).count();
    return std::to_string(s) + " s";
}

}  // namespace

int sign_in_until_answered() {
    const std::string who = "signing in as " + settings().login_email;
    Clock::duration delay = kFirstRetry;
    for (int attempt = 1;; ++attempt) {
        status(attempt == 1 ? who : who + " (attempt " + std::to_string(attempt) + ")");
        const SignIn outcome = sign_in_apart();
        if (outcome.status != kUnreachable) {
            usuario.user_id = outcome.user_id;
            if (outcome.status == 0 && stop_requested()) return kStopped;
            return outcome.status;
        }
        const std::string reason = outcome.reason;
        fail("the account service cannot be reached (" + reason + "); trying again in " +
             seconds(delay));
        const bool stopped = stop_within(delay, kTick, [&](Clock::duration left) {
            status("account service unreachable, trying again in " + seconds(left) + ": " + reason);
            watchdog();
        });
        if (stopped) return kStopped;
        delay = std::min<Clock::duration>(delay * 2, kLongestRetry);
    }
}

}  // namespace tarvik::service
