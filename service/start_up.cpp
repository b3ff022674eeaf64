/*
 * Takes the service from a blank state to settings in force and a started device link, stopping at
 * the first step that fails. The order matters: the secret-file warnings and the localhost warning
 * read settings(), so they come after set_settings(), and the device link comes last. A failure is
 * printed through fail() and returned as an exit status, while 0 lets the caller go on.
 */
#include "service/start_up.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/secret_files.h"
#include "common/settings.h"
#include "common/user.h"
#include "relay/Relay.h"
#include "service/output.h"
#include "startup/device_link.h"
#include "startup/exit_status.h"
#include "store/host_list.h"

namespace tarvik::service {
namespace {

using startup::code;
using startup::ExitStatus;

int load_the_settings() {
    try {
        Settings loaded = load_settings();
        MySQL_Func::check_settings(loaded);
        if (loaded.port.empty()) {
            fail(
                "the setting port is empty: name the board's device, e.g. port = "
                "\"/dev/ttyACM0\" in settings.toml or TARVIK_PORT=/dev/ttyACM0");
            return code(ExitStatus::settings);
        }
        // Reached once the checks above have passed, so a refused load never replaces the settings
        // in force. The local is moved from here, which is why the lines below read settings().
        set_settings(std::move(loaded));
        console::set_cycle_lines(settings().cycle_lines == "every" ? console::CycleLines::every
                                                                   : console::CycleLines::changes);
    } catch (const SettingsError& e) {
        fail(e.what());
        return code(ExitStatus::settings);
    }
    for (const std::string& warning : settings().warnings) console::line({"Warning:", warning});
    if (const auto socket = MySQL_Func::localhost_port_warning(settings())) {
        console::line({"Warning:", *socket});
    }
    return 0;
}

}  // namespace

int start_up() {
    usuario = User{};
    // Seconds since the epoch as a double, less 61: a clock at 1000.0 stores 939.0.
    relay::start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        61.0;
    if (int status = load_the_settings(); status != 0) return status;
    for (const std::string& warning :
         secret_file_warnings("settings.toml", settings().service_account_key)) {
        console::line({warning});
    }
    if (const auto failed = startup::start_device_link()) {
        fail(failed->text);
        return code(failed->status);
    }
    return 0;
}

}  // namespace tarvik::service
