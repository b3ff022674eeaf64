#include "app/background.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace gui::background {
namespace {

std::mutex mutex;
std::condition_variable idle;
bool running = false;  // guarded by mutex

}  // namespace

void run(std::function<void()> task) {
    {
        std::unique_lock lock(mutex);
        idle.wait(lock, [] { return !running; });  // the last task is at most returning
        running = true;
    }
    // Detached: a task still at work when the program ends must not hold it (the program then
    // ends with std::_Exit). Once `running` is false the thread touches nothing shared.
    std::thread([task = std::move(task)] {
        task();
        std::lock_guard lock(mutex);
        running = false;
        idle.notify_all();
    }).detach();
}

bool busy() {
    std::lock_guard lock(mutex);
    return running;
}

bool wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return idle.wait_for(lock, timeout, [] { return !running; });
}

void on_gui(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

}  // namespace gui::background
