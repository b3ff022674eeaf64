// The relay: the cycle between the user's command row and the board, and the e-mail notifier.
//
// Inicio() opens the port and starts the one relay worker, which runs Rotina_Atualizar() back to
// back until stop(). Each cycle: Le_MySQL -> Envia_Serial -> MySQL_Handler -> Le_Serial ->
// Serial_Handler. Which String_C values act and where a reply line goes are the pure rules of
// relay/routing.h: "#S" prints "A"; "#!" + key fills String_D from message.txt; "#E" + key calls
// Envia_Email(key); a reply that begins with '#' or '!' goes to String_C, any other to String_A.
// Faults do not end the relay: a row read without result skips the cycle and waits 1 s (a line
// when there is no row); a bad message.txt is one console line and String_D stays; an unplugged
// board is reopened every 2 s (also one that was not there at the start, when asked to wait for
// it); a notifier failure is printed and the notifier rests for 60 s.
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
// start the worker anyway, which then waits for the board as after an unplug (the console line
// "Placa ausente, aguardando:" with the reason, a reopen every 2 s, "Placa conectada" once it
// opens) before its first cycle.
enum class Absent { fail, wait };

void Inicio(const std::string& port_text, Absent absent = Absent::fail);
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

}  // namespace relay
