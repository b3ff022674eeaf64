// The relay's figures for graphs and alerts: one more fold of the relay's events (beside the
// status board), written out in the Prometheus text format (version 0.0.4, what the node
// exporter's textfile collector reads).
//
// Counted from the events: completed cycles, their time beyond the fixed 0.1 s pause (a
// histogram), database failures and returns, board losses and returns, e-mails sent and failed,
// message-file errors, pairs the map could not send, the wall-clock time of the last completed
// cycle (of the start while none has completed, as the light counts). Taken from the status board
// when written: the light (green, amber, red), whether the board is connected (or awaited while
// another board holds its old node) and the database answers. Plus the build's version. Every
// series carries the label board="<instance>".
//
// Threads: on_event() from the relay worker (as part of the relay's listener), text() from one
// other thread at a time; the counters are safe for both. Failures: none.
#pragma once

#include <memory>
#include <string>

#include "relay/events.h"
#include "relay/status.h"

namespace metrics {

class RelayMetrics {
  public:
    explicit RelayMetrics(const std::string& instance);
    ~RelayMetrics();
    RelayMetrics(const RelayMetrics&) = delete;
    RelayMetrics& operator=(const RelayMetrics&) = delete;

    void on_event(const relay::Event& event);

    // Every figure, in the text format; `status` is the status board's snapshot of now.
    std::string text(const relay::StatusSnapshot& status) const;

  private:
    struct Figures;
    std::unique_ptr<Figures> figures_;
};

}  // namespace metrics
