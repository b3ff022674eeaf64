// Serial_Func: the program's one serial link to the board.
//
// Holds the port object `arduino` (9600 baud, 8N1, raw, no flow control, read time-out 1 s counted
// from the start of a read), the String_B map `String_B2Arduino` read once at start-up, and the
// port listing. Ports are opened with POSIX termios (O_NOCTTY, an exclusive flock), so USB serial
// ports and pseudo-terminals both work.
//
// Threads:
//   - start_link(), Lista_Portas(): the main (GUI) thread; `ports` belongs to it.
//   - Ligar_Serial(): the thread that starts the relay, before the worker runs (the window's
//     sign-in runs it off the GUI thread).
//   - Envia_Serial(), Le_Serial(), reopen_port(): the relay worker only, one at a time.
//   - close_port(): any thread, at any time, also while the worker is inside a write, a wait or
//     a read: the pending operation ends at once (a wake-up descriptor, no polling), no byte
//     reaches the device afterwards, and the port never opens again in this run.
//   - String_B2Arduino is written once by start_link() and only read afterwards.
// Failures:
//   - start_link(): datafiles::LiteralError when the map file cannot be read (start-up stops).
//   - Lista_Portas(): never throws; a failed listing is one console line and lists no port (the
//     extra_ports paths still follow).
//   - Ligar_Serial(): PortError with the failure text of the last attempt and its cause (absent,
//     denied, other); nothing printed.
//   - Envia_Serial(): never throws; every failure is the console line "Erro: String enviada
//     errada", except after close_port(): a requested stop prints nothing. A board that takes
//     no byte for 2 s fails the send and leaves the port failed, so the next Le_Serial() throws
//     PortFailure and the relay's unplug recovery takes over.
//   - Le_Serial(): PortFailure when the device is gone (unplugged, hang-up) or failed during a
//     send, distinct from a time-out, which gives the empty or partial line. A line of more than
//     4096 bytes without LF is cut there (one more console line says so) and the rest up to its
//     LF is dropped; see SerialPort::kMaxLine.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "datafiles/literal.h"

namespace Serial_Func {

class PortError : public std::runtime_error {
  public:
    // Why a port could not be opened, as far as the system said: the device is not there (no
    // such file or device: not plugged in yet), this user may not open it, or anything else.
    enum class Cause { other, absent, denied };

    explicit PortError(const std::string& what, Cause cause = Cause::other)
        : std::runtime_error(what), cause_(cause) {}

    Cause cause() const { return cause_; }

  private:
    Cause cause_;
};

class PortFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The String_B map, as read from String_B2Microcontrolador.txt at start-up.
inline datafiles::LiteralValue String_B2Arduino;

// The port texts of the first listing (one empty text when there was no port); the front end
// replaces it at every refresh.
inline std::vector<std::string> ports;

// Start of the serial link: resets `arduino` (closed, no device name), reads the map file from the
// working directory, and lists the ports into `ports`.
void start_link();

// The computer's serial ports ("device - description"), then the extra_ports setting's paths.
std::vector<std::string> Lista_Portas();

// Opens the device named by the text before the first blank of `porta`, with one retry after
// 0.5 s. After a successful open it waits for the board to settle (board_settle_ms, 1 s by
// default), then throws away what the board sent so far (a greeting, noise of its reset), until
// it has been silent for 0.2 s, at most 2 s more; one console line gives the count when there
// was any. Within a connection nothing is thrown away: lines wait for the reads in order.
void Ligar_Serial(const std::string& porta);

// Sends String_A, waits 0.1 s, sends the mapped String_B text (UTF-8, nothing added).
void Envia_Serial(const std::optional<std::string>& String_A,
                  const std::optional<std::string>& String_B);

// One reply line: no line when the port is not open, else the escaped bytes up to LF, the
// time-out or the 4096-byte bound, less their last four characters; prints "Serial = " and the
// line.
std::optional<std::string> Le_Serial();

// Relay recovery after a PortFailure: closes the descriptor and opens the same device again
// (with the settling wait and the discard of Ligar_Serial). False when it cannot open yet or
// close_port() has run.
bool reopen_port();

// Whether `arduino` is open.
bool port_is_open();

// Closes `arduino` for good; closing twice or closing a port never opened does nothing.
void close_port();

// Whether close_port() has run.
bool port_is_shut();

}  // namespace Serial_Func
