#include "service/bridge.h"

#include <functional>
#include <memory>
#include <string>

#include "common/settings.h"
#include "device/Serial_Func.h"
#include "metrics/relay_metrics.h"
#include "metrics/text_file.h"
#include "relay/Relay.h"
#include "relay/events.h"
#include "relay/status.h"
#include "service/notify.h"
#include "service/output.h"
#include "service/stop_signals.h"
#include "startup/exit_status.h"
#include "startup/reasons.h"

namespace tarvik::service {
namespace {

using startup::code;
using startup::ExitStatus;

// What tells the service manager's watchdog that the worker moves: the end of every cycle
// (completed, or cut short by the database or the board) and every attempt to reopen the board.
bool worker_moved(relay::EventKind kind) {
    using relay::EventKind;
    switch (kind) {
        case EventKind::cycle_completed:
        case EventKind::database_failed:
        case EventKind::board_lost:
        case EventKind::board_still_lost:
        case EventKind::board_back:
            return true;
        default:
            return false;
    }
}

// What the relay's events feed: the status (for the service manager, and the light of the
// metrics), the metrics when a metrics file is set, and the watchdog when a manager listens.
struct Watch {
    std::shared_ptr<relay::StatusBoard> status;
    std::shared_ptr<metrics::RelayMetrics> metrics;
};

Watch watch_relay(const std::string& port) {
    const bool managed = service::active();
    Watch watch;
    if (!settings().metrics_file.empty()) {
        const std::string& instance = settings().instance;
        watch.metrics = std::make_shared<metrics::RelayMetrics>(instance.empty() ? port : instance);
    }
    if (!managed && !watch.metrics) return watch;
    watch.status = std::make_shared<relay::StatusBoard>(port);
    relay::set_listener([watch, managed](const relay::Event& event) {
        watch.status->on_event(event);
        if (watch.metrics) watch.metrics->on_event(event);
        if (managed && worker_moved(event.kind)) service::watchdog();
    });
    return watch;
}

// The metrics file, rewritten every 10 s while the relay runs; none when no file is set.
std::unique_ptr<metrics::TextFile> write_metrics(const Watch& watch) {
    if (!watch.metrics) return nullptr;
    return std::make_unique<metrics::TextFile>(
        settings().metrics_file, [watch] { return watch.metrics->text(watch.status->snapshot()); });
}

// Opens the board and starts the relay worker; a board that is not there yet is waited for by the
// worker.
int start_relay_worker(const std::string& port) {
    try {
        relay::Inicio(port, relay::Absent::wait);
    } catch (const Serial_Func::PortError& e) {
        relay::set_listener({});
        std::string line =
            "Port could not be opened / Não foi possível abrir a porta: " + port + ": " + e.what();
        const bool denied = e.cause() == Serial_Func::PortError::Cause::denied;
        if (denied) {
            const reasons::Reason reason = reasons::port_failure(e, Serial_Func::device_of(port));
            line += "; " + reason.remedy + " " + reason.detail;
        }
        fail(line);
        return denied ? code(ExitStatus::port_denied) : code(ExitStatus::failure);
    }
    return 0;
}

}  // namespace

int relay_until_stopped(const std::string& port) {
    const Watch watch = watch_relay(port);
    if (int status = start_relay_worker(port); status != 0) return status;
    const std::unique_ptr<metrics::TextFile> metrics_file = write_metrics(watch);
    const relay::StatusBoard* status = service::active() ? watch.status.get() : nullptr;
    if (status) service::status(relay::summary(status->snapshot()));

    // Until a stop signal; while a service manager listens, its status line renewed meanwhile.
    std::function<void()> renew;
    if (status) renew = [status] { service::status(relay::summary(status->snapshot())); };
    wait_for_stop(kTick, renew);
    service::stopping();
    relay::stop();
    relay::set_listener({});
    if (metrics_file) metrics_file->stop(true);  // a bridge stopped on purpose leaves no figures
    return code(ExitStatus::stopped);
}

}  // namespace tarvik::service
