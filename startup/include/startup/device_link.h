// The device link's start-up step, the same in both programs: the port object, the String_B map
// (String_B2Microcontrolador.txt) and the first port listing
// (Serial_Func::read_map_and_list_ports()). It follows the settings, whose extra_ports feed the
// first listing.
//
// Threads: the main thread, before the relay starts.
// Failures: never throws; a failed step comes back as its exit status and one line that names
// the fault, which each program prints in its own way:
//   - the map file malformed or not UTF-8: ExitStatus::data_file, the file, line and reason;
//   - the map file missing or unreadable: ExitStatus::failure, who may not read it (the user
//     that runs the program and the command that lets it) or the system's reason.
#pragma once

#include <optional>
#include <string>

#include "startup/exit_status.h"

namespace tarvik::startup {

// Why a start-up step ended the program.
struct StepFailure {
    ExitStatus status;
    std::string text;
};

std::optional<StepFailure> load_map_and_ports();

}  // namespace tarvik::startup
