// Work off the GUI thread, for the window's sign-in and the setup dialogs' tests: each piece of
// work runs on a thread of its own and brings its results back to the GUI thread (on_gui()).
//
// Work is counted in its group (OffGui) until its thread has touched the last of its state, so
// that the program knows to end with std::_Exit while some is still at work: the threads are
// detached, and work still at work when the program ends must not hold it. Nothing here waits.
// A result for a window or dialog that is gone is dropped: with an `owner`, on_gui() skips `done`
// once the owner is destroyed; without one, the callee checks (the window's window_gone()).
//
// Threads: run() and busy() on the GUI thread; on_gui() from any thread while the QApplication
// exists; `done` runs on the GUI thread.
// Failures: none; work must catch its own exceptions (one that escapes ends the program, as on
// any thread).
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <utility>

namespace gui {

// Queues `call` to run on the GUI thread from its main loop.
void on_gui(std::function<void()> call);

class OffGui {
  public:
    constexpr OffGui() = default;
    OffGui(const OffGui&) = delete;
    OffGui& operator=(const OffGui&) = delete;

    // Runs `work` on a thread of its own.
    void run(std::function<void()> work);

    // Runs `work` on a thread of its own, then `done` with its result on the GUI thread unless
    // `owner` is gone by then.
    template <typename Result>
    void run(QPointer<QObject> owner, std::function<Result()> work,
             std::function<void(const Result&)> done) {
        run([owner, work = std::move(work), done = std::move(done)]() mutable {
            on_gui([owner, done = std::move(done), result = work()] {
                if (owner) done(result);
            });
        });
    }

    // Whether some work of this group has not ended yet.
    bool busy() const { return running_.load() > 0; }

  private:
    std::atomic<int> running_{0};
};

// The window's: the sign-in steps and the port's opening.
OffGui& window_work();

// The setup dialogs': their tests and the tables' checks.
OffGui& setup_work();

}  // namespace gui
