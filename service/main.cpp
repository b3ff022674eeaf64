// tarvik-iot-headless: the bridge without a window, and without the window toolkit in memory.
// `tarvik-iot --headless` starts it; it takes no arguments of its own ("--headless" is allowed).
#include "common/command_line.h"
#include "service/bridge.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    const tarvik::command_line::Program program{"tarvik-iot-headless", kUsage, {"--headless"}};
    if (const auto answered = tarvik::command_line::answer(program, argc, argv)) return *answered;
    tarvik::service::run_headless();
}
