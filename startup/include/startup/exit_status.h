// The exit statuses of both programs: one table, which the usage texts (service/main.cpp,
// app/Tarvik_IOT_V1.6.cpp), the unit's RestartPreventExitStatus (packaging/tarvik-iot@.service.in)
// and docs/deploy.md follow; tests/service/exit_status_test.cpp holds them to it.
// The window ends with the same status as the service for the same start-up failure (the map
// file, the settings with --no-setup); its sign-in failures stay on the sign-in screen.
//
// Threads: any. Failures: none (constants).
#pragma once

namespace tarvik::startup {

enum class ExitStatus : int {
    // Stopped by SIGTERM or SIGINT (also when one arrives before the relay has started); the
    // window closed.
    stopped = 0,
    // The map file is missing or cannot be read, the port cannot be opened for a reason other
    // than port_denied, the sign-in ended without an answer: a later try may succeed.
    failure = 1,
    // The settings are incomplete or wrong (the `port` setting included, a settings.toml that the
    // program may not read).
    settings = 2,
    // The account is not confirmed (wrong e-mail or password).
    not_confirmed = 3,
    // The map file is malformed or not UTF-8.
    data_file = 4,
    // The account check is refused (the service-account key file, its key, the spreadsheet's key
    // or sharing): the service answered, and only an edit can mend it.
    account_refused = 5,
    // The user that runs the program may not open the port (the device's group).
    port_denied = 6,
};

constexpr int code(ExitStatus status) {
    return static_cast<int>(status);
}

// Each status, and whether a restart may mend it (the others wait for an edit, so a service
// manager must not restart the program after them).
struct ExitStatusRow {
    ExitStatus status;
    bool restart_may_mend;
};

inline constexpr ExitStatusRow kExitStatuses[] = {
    {ExitStatus::stopped, false},     {ExitStatus::failure, true},
    {ExitStatus::settings, false},    {ExitStatus::not_confirmed, false},
    {ExitStatus::data_file, false},   {ExitStatus::account_refused, false},
    {ExitStatus::port_denied, false},
};

}  // namespace tarvik::startup
