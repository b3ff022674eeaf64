/*
 * Runs the map reading and the port listing and turns what they throw into a StepFailure, so the
 * caller gets a status and a line to print; an empty result means success.
 */
#include "startup/device_link.h"

#include <exception>

#include "common/secret_files.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"

namespace tarvik::startup {

std::optional<StepFailure> load_map_and_ports() {
    try {
        Serial_Func::read_map_and_list_ports();
    } catch (const datafiles::LiteralError& e) {
        // There but malformed: only an edit can mend it.
        if (e.sort() != datafiles::LiteralError::Sort::open) {
            return StepFailure{ExitStatus::data_file, e.what()};
        }
        // The wording of permission_problem() is preferred; without one, the error's own text
        // stands.
        return StepFailure{ExitStatus::failure, permission_problem(e.file()).value_or(e.what())};
    } catch (const std::exception& e) {
        return StepFailure{ExitStatus::failure, e.what()};
    }
    return std::nullopt;
}

}  // namespace tarvik::startup
