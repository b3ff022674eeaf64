#include "app/off_gui.h"

#include <thread>

namespace gui {

void on_gui(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void OffGui::run(std::function<void()> work) {
    running_.fetch_add(1);
    std::thread([this, work = std::move(work)]() mutable {
        work();
        work = nullptr;         // what it holds goes before the count says it ended
        running_.fetch_sub(1);  // the last thing this thread touches
    }).detach();
}

// Never destroyed before a thread that counts in them: trivially destructible, in static storage.
OffGui& window_work() {
    static constinit OffGui work;
    return work;
}

OffGui& setup_work() {
    static constinit OffGui work;
    return work;
}

}  // namespace gui
