// tarvik-iot-headless: the bridge without a window, for boards on machines without a display,
// and without the window toolkit in memory. `tarvik-iot --headless` replaces itself with it; it
// takes no arguments of its own ("--headless" is allowed).
//
// It takes the window's start-up steps (startup/) without the window, signs in with the settings
// login_email and login_password (service/sign_in.h) and relays on the port that the setting
// `port` names (service/bridge.h) until SIGTERM or SIGINT, then ends with status 0.
// What start-up cannot finish yet is waited for in the process, not ended with a failure: an
// account service that cannot be reached is asked again with a back-off, a board that is not
// there yet is waited for as after an unplug.
// Under a service manager that listens (NOTIFY_SOCKET, service/notify.h) it sends READY=1 once
// the settings and the data files are read, before the sign-in; from then on a STATUS= line
// tells the phase.
//
// Threads: SIGTERM and SIGINT are blocked in every thread and taken on the main thread
// (service/stop_signals.h), so no code runs in a signal handler. SIGPIPE is ignored, so a console
// whose reader has gone does not end it.
// It ends the process with std::_Exit(status) after flushing the console, so no static
// destructor runs while a relay worker may still be inside a database call.
// Failures: each is one clear line on standard error and ends the program with its exit status
// (startup/exit_status.h); the console lines stay on standard output.
#include <csignal>
#include <cstdlib>

#include "common/command_line.h"
#include "common/settings.h"
#include "service/bridge.h"
#include "service/notify.h"
#include "service/output.h"
#include "service/settings_and_map.h"
#include "service/sign_in.h"
#include "service/stop_signals.h"
#include "startup/exit_status.h"
#include "startup/settings_step.h"

namespace {

using tarvik::startup::code;
using tarvik::startup::ExitStatus;
namespace service = tarvik::service;

constexpr const char* kUsage =
    "usage: tarvik-iot-headless   (also: tarvik-iot --headless)\n"
    "       tarvik-iot-headless --help | --version\n"
    "\n"
    "The bridge without a window: signs in with the settings login_email and\n"
    "login_password, opens the device named by the setting port and relays between the\n"
    "command row in the MySQL table comando and the board until SIGTERM or SIGINT.\n"
    "An account service that cannot be reached is asked again (after 10 s, doubling up to\n"
    "5 min) and a board not plugged in yet is waited for.\n"
    "Reads from the working directory:\n"
    "  settings.toml                  the settings (each also as TARVIK_<KEY>, e.g.\n"
    "                                 TARVIK_DB_PASSWORD); an example with every key is\n"
    "                                 /usr/share/tarvik-iot/settings.example.toml\n"
    "  String_B2Microcontrolador.txt  the String_B map\n"
    "  message.txt, email.txt         message texts and e-mails (read when asked for)\n"
    "Exit status: 0 stopped, 1 map file unreadable or port failed (a retry may help),\n"
    "2 settings, 3 wrong login or password, 4 a malformed data file, 5 account check\n"
    "refused, 6 port not permitted to the user that runs the program.\n"
    "As a service: systemctl enable --now tarvik-iot@NAME (man tarvik-iot-headless).\n";

// The service's start-up, in order; the exit status.
int headless() {
    // A closed pipe on standard output loses console lines; it must not end the bridge.
    std::signal(SIGPIPE, SIG_IGN);
    service::block_stop_signals();
    // 1. The one User record, with no field set; 2. the e-mail clock, 61 s in the past.
    tarvik::startup::fresh_user_and_mail_clock();
    // The settings, then the device link, whose first listing needs extra_ports.
    if (int status = service::settings_in_force(); status != 0) return status;
    if (int status = service::map_and_ports(); status != 0) return status;
    // Set up and working on it: what follows may wait for the network or the board.
    service::ready();
    if (service::stop_requested()) return code(ExitStatus::stopped);

    const int signed_in = service::sign_in_until_answered();
    if (signed_in == service::kStopped) return code(ExitStatus::stopped);
    if (signed_in != 0) return signed_in;
    return service::relay_until_stopped(tarvik::settings().port);
}

}  // namespace

int main(int argc, char** argv) {
    const tarvik::command_line::Program program{"tarvik-iot-headless", kUsage, {"--headless"}};
    if (const auto answered = tarvik::command_line::answer(program, argc, argv)) return *answered;
    const int status = headless();
    service::flush_console();
    std::_Exit(status);
}
