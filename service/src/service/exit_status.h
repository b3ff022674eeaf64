// The service's exit statuses. The usage text (main.cpp), the unit's RestartPreventExitStatus
// (packaging/tarvik-iot@.service.in) and docs/deploy.md name the same numbers.
// 2 to 6 wait for an edit: a restart cannot mend them.
#pragma once

namespace tarvik::service {

// 0: stopped by SIGTERM or SIGINT (also when one arrives before the relay has started).
inline constexpr int kExitStopped = 0;
// The map file is missing or cannot be read, the port cannot be opened for a reason other than
// kExitPortDenied, the sign-in ended without an answer: a later try may succeed.
inline constexpr int kExitFailure = 1;
// The settings are incomplete or wrong (the `port` setting included, a settings.toml that the
// program may not read).
inline constexpr int kExitSettings = 2;
// The account is not confirmed (wrong e-mail or password).
inline constexpr int kExitNotConfirmed = 3;
// The map file is malformed or not UTF-8.
inline constexpr int kExitDataFile = 4;
// The account check is refused (the service-account key file, its key, the spreadsheet's key or
// sharing): the service answered, and only an edit can mend it.
inline constexpr int kExitAccountRefused = 5;
// The user that runs the program may not open the port (the device's group).
inline constexpr int kExitPortDenied = 6;

}  // namespace tarvik::service
