#include "service/start_up.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/secret_files.h"
#include "common/settings.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "service/exit_status.h"
#include "service/output.h"
#include "store/host_list.h"

namespace tarvik::service {
namespace {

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
    if (const auto socket = MySQL_Func::localhost_port_warning(settings())) {
        console::line({"Warning:", *socket});
    }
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

}  // namespace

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

}  // namespace tarvik::service
