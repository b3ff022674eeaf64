// Runs a callback once, from the main loop, after the first paint of the widget it watches
// (installed as that widget's event filter).
//
// Threads: the GUI thread. Failures: none.
#pragma once

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <utility>

namespace gui {

class FirstPaint : public QObject {
  public:
    FirstPaint(QObject* parent, std::function<void()> callback)
        : QObject(parent), callback_(std::move(callback)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && callback_) {
            auto callback = std::exchange(callback_, {});
            QMetaObject::invokeMethod(
                this, [callback] { callback(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> callback_;
};

}  // namespace gui
