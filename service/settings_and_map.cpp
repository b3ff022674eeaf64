/*
 * Turns the results of two start-up steps into exit statuses, printing a line on failure. Settings
 * stay in a local object until the port is known to be set, so an empty port returns before they
 * are put in force.
 */
#include "service/settings_and_map.h"

#include <utility>

#include "common/console.h"
#include "common/settings.h"
#include "service/output.h"
#include "startup/device_link.h"
#include "startup/exit_status.h"
#include "startup/settings_step.h"

namespace tarvik::service {

using startup::code;
using startup::ExitStatus;

int settings_in_force() {
    try {
        Settings loaded = startup::checked_settings();
        if (loaded.port.empty()) {
            fail(
                "the setting port is empty: name the board's device, e.g. port = "
                "\"/dev/ttyACM0\" in settings.toml or TARVIK_PORT=/dev/ttyACM0");
            return code(ExitStatus::settings);
        }
        startup::put_in_force(std::move(loaded), console::CycleLines::changes);
    } catch (const SettingsError& e) {
        fail(e.what());
        return code(ExitStatus::settings);
    }
    return 0;
}

int map_and_ports() {
    // An engaged result means failure here, and carries both the line to print and the status.
    if (const auto failed = startup::load_map_and_ports()) {
        fail(failed->text);
        return code(failed->status);
    }
    return 0;
}

}  // namespace tarvik::service
