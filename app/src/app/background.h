// Work off the GUI thread for the Start button: one task at a time on a thread of its own, and
// a way to bring results back to the GUI thread.
//
// Threads: run(), busy() and wait_idle() on the GUI thread; on_gui() from any thread while the
// QApplication exists. Failures: a task must catch its own exceptions (one that escapes ends
// the program, as on any thread).
#pragma once

#include <chrono>
#include <functional>

namespace gui::background {

// Starts `task` on its own thread. Call only while !busy().
void run(std::function<void()> task);

// Whether a task is running.
bool busy();

// Waits until no task runs; false when `timeout` passed first.
bool wait_idle(std::chrono::milliseconds timeout);

// Queues `call` to run on the GUI thread from its main loop.
void on_gui(std::function<void()> call);

}  // namespace gui::background
