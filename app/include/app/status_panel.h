// The running screen's status area: a light and the relay's state at a glance, drawn over the
// left part of the clean background.
//
// It reads a relay::StatusBoard (fed by the relay's events on the worker) four times a second
// while it is shown, and draws the light (green: cycles completing; amber: reconnecting to the
// board, retrying the database, the String_B map giving no text to send, or starting; red:
// nothing completed for 10 s), the board with its port, the database with the last error's first
// line (wrapped over three lines at most), what the map lacks and the file to edit, the last
// command sent and the last reply, the cycles of the last minute and the time since the last
// completed cycle. The failures show in full in its tooltip. Labels are English and Portuguese,
// as in the rest of the window.
//
// Threads: the GUI thread only. Failures: none.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

#include "relay/status.h"

namespace gui {

class StatusPanel : public QWidget {
  public:
    static constexpr int refresh_ms = 250;

    explicit StatusPanel(QWidget* parent);

    // Starts following `board` (shown at once); null stops following it.
    void follow(std::shared_ptr<const relay::StatusBoard> board);

    // What the panel shows now.
    const relay::StatusSnapshot& shown() const { return shown_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    std::shared_ptr<const relay::StatusBoard> board_;
    relay::StatusSnapshot shown_;
    QTimer timer_;
};

}  // namespace gui
