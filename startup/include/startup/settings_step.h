// The settings' start-up steps, the same in both programs: the one User record and the e-mail
// clock made fresh; the settings read and checked; put in force with their warnings and the
// console mode. Each program keeps its own order of the steps in its main.
//
// Threads: the main thread, before any other thread reads the settings or the console mode.
// Failures: checked_settings() throws tarvik::SettingsError with the message a person reads
// (exit status 2); the others never throw.
#pragma once

#include <filesystem>

#include "common/console.h"
#include "common/settings.h"

namespace tarvik::startup {

// The one User record with no field set, and the e-mail clock 61 s in the past.
void fresh_user_and_mail_clock();

// settings.toml and the TARVIK_ variables read and checked, the host list included, so no
// caller can take settings that start-up would refuse.
Settings checked_settings(const std::filesystem::path& file = "settings.toml");

// `settings` in force (tarvik::settings()), the console's cycle lines set (cycle_lines, else
// this program's `unset_lines`), then the warnings on the console in this order: unknown keys
// and variables ("Warning: ..."), a port given to localhost, the secret files that others can
// read or the program cannot.
void put_in_force(Settings settings, console::CycleLines unset_lines);

}  // namespace tarvik::startup
