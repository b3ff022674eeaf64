// Work of the setup dialog off the GUI thread: `work` runs on a thread of its own and `done`
// gets its result on the GUI thread, unless `owner` is gone by then. Every such thread is counted
// (setup_threads()) until it has touched the last of its state, so that the program knows to
// end with std::_Exit while one is still at work.
//
// Threads: off_gui() on the GUI thread.
// Failures: none; `work` must not throw.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <thread>

namespace gui {

std::atomic<int>& setup_threads();

template <typename Result>
void off_gui(QPointer<QObject> owner, std::function<Result()> work,
             std::function<void(const Result&)> done) {
    setup_threads().fetch_add(1);
    std::thread([owner, work = std::move(work), done = std::move(done)]() mutable {
        Result result = work();
        work = nullptr;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, done = std::move(done), result = std::move(result)] {
                if (owner) done(result);
            },
            Qt::QueuedConnection);
        done = nullptr;
        setup_threads().fetch_sub(1);  // the last thing this thread touches
    }).detach();
}

}  // namespace gui
