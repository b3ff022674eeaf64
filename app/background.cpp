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
std::thread worker;    // GUI thread only

}  // namespace

void run(std::function<void()> task) {
    if (worker.joinable()) worker.join();  // the last task has ended: busy() was false
    {
        std::lock_guard lock(mutex);
        running = true;
    }
    worker = std::thread([task = std::move(task)] {
        task();
        {
            std::lock_guard lock(mutex);
            running = false;
        }
        idle.notify_all();
    });
}

bool busy() {
    std::lock_guard lock(mutex);
    return running;
}

bool wait_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    if (!idle.wait_for(lock, timeout, [] { return !running; })) return false;
    lock.unlock();
    if (worker.joinable()) worker.join();
    return true;
}

void on_gui(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

}  // namespace gui::background
