#include "metrics/relay_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <chrono>

namespace metrics {
namespace {

using prometheus::Counter;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::Registry;

// The cycle's own pause: 0.1 s between the two texts of a command pair.
constexpr std::chrono::milliseconds kFixedPause{100};

// From a quick loopback cycle (about 1 ms) to one that waited out the board's 1 s read
// time-out, and the store's time-outs beyond.
const Histogram::BucketBoundaries kCycleBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 1.5, 2.5, 5, 10, 30};

double wall_seconds_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

struct RelayMetrics::Figures {
    explicit Figures(const std::string& instance) : board{{"board", instance}} {}

    Counter& counter(const char* name, const char* help) {
        return prometheus::BuildCounter()
            .Name(name)
            .Help(help)
            .Labels(board)
            .Register(registry)
            .Add({});
    }
    prometheus::Family<Gauge>& gauges(const char* name, const char* help) {
        return prometheus::BuildGauge().Name(name).Help(help).Labels(board).Register(registry);
    }

    prometheus::Labels board;
    Registry registry;
    Counter& cycles = counter("tarvik_cycles_completed_total", "Relay cycles completed.");
    Histogram& cycle_time =
        prometheus::BuildHistogram()
            .Name("tarvik_cycle_overhead_seconds")
            .Help("Time of a completed relay cycle beyond its fixed 0.1 s pause.")
            .Labels(board)
            .Register(registry)
            .Add({}, kCycleBuckets);
    Counter& database_failures =
        counter("tarvik_database_failures_total",
                "Relay cycles cut short by the database (a failed operation, or no row).");
    Counter& database_returns = counter("tarvik_database_returns_total",
                                        "Times the database answered again after a failure.");
    Counter& board_losses =
        counter("tarvik_board_losses_total", "Times the board's port failed (unplugged).");
    Counter& board_returns =
        counter("tarvik_board_returns_total", "Times the board's port was open again.");
    Counter& emails_sent = counter("tarvik_emails_sent_total", "E-mails sent.");
    Counter& emails_failed =
        counter("tarvik_emails_failed_total", "Calls of the e-mail notifier that failed.");
    Counter& message_file_errors =
        counter("tarvik_message_file_errors_total", "Times message.txt could not be used.");
    Counter& map_failures = counter("tarvik_map_failures_total",
                                    "Command pairs not sent: the map gave no text for String_B.");
    Gauge& last_cycle =
        gauges("tarvik_last_cycle_timestamp_seconds",
               "Unix time of the last completed relay cycle (while none has: of the start).")
            .Add({});
    prometheus::Family<Gauge>& light_family =
        gauges("tarvik_light", "The status light: 1 for the state it shows, 0 for the others.");
    Gauge& green = light_family.Add({{"state", "green"}});
    Gauge& amber = light_family.Add({{"state", "amber"}});
    Gauge& red = light_family.Add({{"state", "red"}});
    Gauge& board_connected =
        gauges("tarvik_board_connected", "1 while the board's port is open, 0 while it is lost.")
            .Add({});
    Gauge& board_waiting = gauges("tarvik_board_waiting",
                                  "1 while the lost board's old node is held by another board.")
                               .Add({});
    Gauge& database_ok =
        gauges("tarvik_database_ok", "1 while the database answers, 0 after a failure.").Add({});
    Gauge& build =
        gauges("tarvik_build_info", "The bridge's version.").Add({{"version", TARVIK_VERSION}});
};

RelayMetrics::RelayMetrics(const std::string& instance)
    : figures_(std::make_unique<Figures>(instance)) {
    figures_->build.Set(1);
    // Counted from the start, as the light is: a bridge that has just started is not yet late.
    figures_->last_cycle.Set(wall_seconds_now());
}

RelayMetrics::~RelayMetrics() = default;

void RelayMetrics::on_event(const relay::Event& event) {
    Figures& f = *figures_;
    using relay::EventKind;
    switch (event.kind) {
        case EventKind::cycle_completed: {
            f.cycles.Increment();
            f.last_cycle.Set(wall_seconds_now());
            const auto beyond = event.at - event.began - kFixedPause;
            f.cycle_time.Observe(std::max(0.0, std::chrono::duration<double>(beyond).count()));
            break;
        }
        case EventKind::database_failed:
            f.database_failures.Increment();
            break;
        case EventKind::database_back:
            f.database_returns.Increment();
            break;
        case EventKind::board_lost:
            f.board_losses.Increment();
            break;
        case EventKind::board_back:
            f.board_returns.Increment();
            break;
        case EventKind::email_sent:
            f.emails_sent.Increment();
            break;
        case EventKind::email_failed:
            f.emails_failed.Increment();
            break;
        case EventKind::message_file_error:
            f.message_file_errors.Increment();
            break;
        case EventKind::map_failed:
            f.map_failures.Increment();
            break;
        case EventKind::board_still_lost:
        case EventKind::board_waiting:  // the status board says it while it lasts
        case EventKind::board_name_shared:
        case EventKind::notifier_resting:
            break;
    }
}

std::string RelayMetrics::text(const relay::StatusSnapshot& status) const {
    Figures& f = *figures_;
    f.green.Set(status.light == relay::Light::green ? 1 : 0);
    f.amber.Set(status.light == relay::Light::amber ? 1 : 0);
    f.red.Set(status.light == relay::Light::red ? 1 : 0);
    f.board_connected.Set(status.board_connected ? 1 : 0);
    f.board_waiting.Set(status.waiting_for.empty() ? 0 : 1);
    f.database_ok.Set(status.database_ok ? 1 : 0);
    return prometheus::TextSerializer().Serialize(f.registry.Collect());
}

}  // namespace metrics
