/*
 * Loads and checks the settings, makes them the current ones and prints their warnings; it also
 * resets the user and relay::start. checked_settings() only returns its result, which
 * put_in_force() takes afterwards.
 */
#include "startup/settings_step.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/user.h"
#include "relay/Relay.h"
#include "startup/secret_files.h"
#include "store/host_list.h"

namespace tarvik::startup {

void fresh_user_and_mail_clock() {
    using namespace std::chrono;
    usuario = User{};
    // Seconds since the epoch, set 61 back, so that a time measured from it begins at 61 and not
    // at 0.
    relay::start = duration<double>(system_clock::now().time_since_epoch()).count() - 61.0;
}

Settings checked_settings(const std::filesystem::path& file) {
    Settings loaded = load_settings(file);
    MySQL_Func::check_settings(loaded);
    return loaded;
}

void put_in_force(Settings settings, console::CycleLines unset_lines) {
    // The settings are moved away here, so the lines below read tarvik::settings() instead.
    set_settings(std::move(settings));
    console::set_cycle_lines(tarvik::settings().cycle_lines.value_or(unset_lines));
    for (const std::string& warning : tarvik::settings().warnings) {
        console::line({"Warning:", warning});
    }
    if (const auto socket = MySQL_Func::localhost_port_warning(tarvik::settings())) {
        console::line({"Warning:", *socket});
    }
    for (const std::string& warning : secret_file_warnings("settings.toml", tarvik::settings())) {
        console::line({warning});
    }
}

}  // namespace tarvik::startup
