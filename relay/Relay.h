// The relay: the cycle between the user's command row and the board, and the e-mail notifier.
//
// Inicio() opens the port and starts the one relay worker, which runs Rotina_Atualizar() back to
// back until Encerra(). Each cycle: Le_MySQL -> Envia_Serial -> MySQL_Handler -> Le_Serial ->
// Serial_Handler. Faults do not end the relay: a row read without result skips the cycle and
// waits 1 s; an unplugged board is reopened every 2 s; a notifier failure is printed and the
// notifier rests for 60 s.
//
// Threads: Inicio() and Encerra() run on the GUI thread; everything else on the relay worker
// (tests may call the cycle functions directly on their own thread while no worker runs).
// The e-mail clock `start` is set at start-up before any thread and touched afterwards only by
// the notifier.
// Failures: Inicio() throws Serial_Func::PortError when the port cannot be opened (no worker
// starts). Envia_Email() throws EmailError or datafiles errors; it catches nothing.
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

void Inicio(const std::string& porta);
void Rotina_Atualizar();
void MySQL_Handler(const std::optional<std::string>& MESSAGE);
void Serial_Handler(const std::optional<std::string>& MESSAGE);
void Salva_String_D(const std::string& COMANDO);
void Envia_Email(const std::string& COMANDO);

// Exit: tells the worker to stop, closes the port exactly once, and returns at once (it never
// waits for a pending database call or read). Safe to call when no worker runs, and twice.
void Encerra();

}  // namespace relay
