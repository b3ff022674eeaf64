// The relay: the cycle between the user's command row and the board, and the e-mail notifier.
//
// Inicio() opens the port and starts the one relay worker, which runs Rotina_Atualizar() back to
// back until stop(). Each cycle: Le_MySQL -> Envia_Serial -> MySQL_Handler -> Le_Serial ->
// Serial_Handler. Which String_C values act and where a reply line goes are the pure rules of
// relay/routing.h: "#S" prints "A"; "#!" + key fills String_D from message.txt; "#E" + key calls
// Envia_Email(key); a reply that begins with '#' or '!' goes to String_C, any other to String_A.
// Faults do not end the relay: a row read without result skips the cycle and waits 1 s (a line
// when there is no row); a bad message.txt is one console line and String_D stays; an unplugged
// board is looked for every 2 s through its identity (device/identity.h: never at a device node
// that another board has taken; sooner when its link appears; see wait_for_board()), also one that
// was not there at the start, when asked to wait for it; a notifier failure is printed and the
// notifier rests for 60 s.
// What happens is reported as events (relay/events.h) to whoever listens.
//
// Threads: Inicio() and stop() may run on different threads (the sign-in runs off the GUI thread,
// the close comes from the GUI thread), and a stop() that comes while Inicio() is opening the port
// wins: the port ends closed and no worker starts. Everything else runs on the relay worker
// (tests may call the cycle functions directly on their own thread while no worker runs).
// The e-mail clock `start` is set at start-up before any thread and touched afterwards only by
// the notifier.
// Failures: Inicio() throws Serial_Func::PortError when the port cannot be opened (with
// Absent::wait, only for a cause other than absent), or was closed by stop() meanwhile (no worker
// starts). Envia_Email() throws EmailError, also for an unreadable
// email.txt (its text redacted); it catches nothing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace relay {

class EmailError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The e-mail clock: seconds since the epoch (wall clock) of the last e-mail sent.
inline double start = 0.0;

// What Inicio() does when the port's device is not there (PortError::Cause::absent): fail, or
// start the worker anyway, which then looks for the board as wait_for_board() does after an unplug
// (through the identity that a /dev/serial/by-id or by-path name given as the port holds) before
// its first cycle: the console line "Placa ausente, aguardando:" with the reason, the looks, and
// "Placa conectada" once it opens. The worker's cycles then run on the port that look opened.
enum class Absent { fail, wait };

// `board`: the board the port list showed for `port_text` (Serial_Func::boards_of()); when the
// text's device no longer leads to it, Serial_Func::BoardChanged and no worker.
void Inicio(const std::string& port_text, Absent absent = Absent::fail,
            const std::string& board = {});
void Rotina_Atualizar();
void MySQL_Handler(const std::optional<std::string>& MESSAGE);
void Serial_Handler(const std::optional<std::string>& MESSAGE);
void Salva_String_D(const std::string& COMANDO);
void Envia_Email(const std::string& COMANDO);

// Exit: tells the worker to stop and closes the port exactly once (a pending read or wait ends at
// once and no byte reaches the board afterwards), then waits at most 200 ms for the worker.
// True when the worker has ended; false when it is still inside a database call, in which case
// it is detached and the caller should end the process at once (std::_Exit after flushing).
// Safe to call when no worker runs, and twice.
bool stop();

// Whether a relay worker was started and not yet stopped.
bool running();

// Looks for the board through Serial_Func::reopen_port() until it is open again: every 2 s, or
// 0.2 s after a look that found the old node without the board's link, or as soon as the board's
// identity comes to lead to a new device (watched every 0.2 s meanwhile: one stat() each, and
// without an identity the 2 s stay as they were); when another board holds
// the old node, one console line "Aguardando a placa <name>: <node> e de outra placa" and the
// event board_waiting. `pause(d)` waits d and gives false when the caller must stop. Prints
// "Placa reconectada" and reports board_back once the board is open; false on a stop or after
// close_port(). Events go to the listener from the calling thread. The unplug recovery of the
// worker is this, and so is its wait for a board absent at start (Absent::wait), which prints
// "Placa conectada" in place of "Placa reconectada".
bool wait_for_board(const std::function<bool(std::chrono::steady_clock::duration)>& pause);

}  // namespace relay
