// Serial_Func: the program's one serial link to the board.
//
// Holds the port object `arduino` (9600 baud, 8N1, raw, no flow control, read time-out 1 s counted
// from the start of a read), the String_B map `String_B2Arduino` read once at start-up, and the
// port listing. Ports are opened with POSIX termios (O_NOCTTY, an exclusive flock, the terminal's
// exclusive mode), so USB serial ports and pseudo-terminals both work.
//
// The board's identity: when the port opens, the link that udev keeps for the opened device is
// recorded (/dev/serial/by-id, else /dev/serial/by-path, else none; see device/identity.h). After
// a failure reopen_port() looks for the board through that link wherever it now leads, never
// through the old device node, which another board may have taken; and before the first write
// after any open the descriptor's device must be the one the link leads to, or nothing is written
// and the port fails. A port without either link (a built-in UART, a pty) reopens its node.
//
// Threads:
//   - read_map_and_list_ports(), Lista_Portas(), boards_of(): the main (GUI) thread; `ports`
//   belongs to it.
//   - board_name(): any thread.
//   - Ligar_Serial(): the thread that starts the relay, before the worker runs (the window's
//     sign-in runs it off the GUI thread).
//   - Envia_Serial(), Le_Serial(), reopen_port(), identity_notice(): the relay worker only, one
//     at a time (or the thread that starts the relay, before the worker runs).
//   - close_port(): any thread, at any time, also while the worker is inside a write, a wait or
//     a read: the pending operation ends at once (a wake-up descriptor, no polling), no byte
//     reaches the device afterwards, and the port never opens again in this run.
//   - String_B2Arduino is written once by read_map_and_list_ports() and only read afterwards.
// Failures:
//   - read_map_and_list_ports(): datafiles::LiteralError when the map file cannot be read (start-up
//   stops).
//   - Lista_Portas(): never throws; a failed listing is one console line and lists no port (the
//     extra_ports paths still follow).
//   - Ligar_Serial(): PortError with the failure text, the system's error number of the last
//     attempt and its cause (absent, denied, other); nothing printed.
//   - Envia_Serial(): never throws; every failure is the console line "Erro: String enviada
//     errada", except after close_port(): a requested stop prints nothing. A board that takes
//     no byte for 2 s fails the send and leaves the port failed, so the next Le_Serial() throws
//     PortFailure and the relay's unplug recovery takes over.
//   - Le_Serial(): PortFailure when the device is gone (unplugged, hang-up) or failed during a
//     send, distinct from a time-out, which gives the empty or partial line. A line of more than
//     4096 bytes without LF is cut there (one more console line says so) and the rest up to its
//     LF is dropped; see SerialPort::kMaxLine.
#pragma once

#include <cerrno>
#include <cstdint>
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

    // `code`: the system's error number when the system refused the port (ENOENT, EACCES,
    // EWOULDBLOCK for a port that another program holds, ...), else 0.
    explicit PortError(const std::string& text, int code = 0)
        : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }
    // The cause that code() tells.
    Cause cause() const {
        if (code_ == ENOENT || code_ == ENODEV || code_ == ENXIO) return Cause::absent;
        if (code_ == EACCES || code_ == EPERM) return Cause::denied;
        return Cause::other;
    }

  private:
    int code_;
};

// The port text's device no longer leads to the board the port list showed there: another board
// (or none that the list knew) has its node now. Nothing was sent to it.
class BoardChanged : public PortError {
  public:
    BoardChanged(const std::string& board, const std::string& device)
        : PortError("the board " + board + " is no longer at " + device +
                    "; another board is there"),
          board_(board),
          device_(device) {}
    const std::string& board() const { return board_; }    // what the list showed
    const std::string& device() const { return device_; }  // the device the text names

  private:
    std::string board_;
    std::string device_;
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

// Before the first port is opened: resets `arduino` (closed, no device name), reads the map file
// from the working directory, and lists the ports into `ports`.
void read_map_and_list_ports();

// The computer's serial ports, each as its device node and what is known of the board (see
// device/port_details.h): USB boards first, then the extra_ports setting's paths in their order,
// then the other ports.
std::vector<std::string> Lista_Portas();

// The board each port text names now, by its identity as Ligar_Serial would record it: the
// by-id link of the device the text names, else its by-path link (also for a by-id name that says
// too little: see device/identity.h), else its device node with links resolved; "" for a text
// that names no device. The texts' order is kept. The window keeps this beside its list, to find
// a remembered board and to check at the open that the node still leads to the board it showed.
std::vector<std::string> boards_of(const std::vector<std::string>& port_texts);

// What names the board the port was last opened at (its identity link, else its node); "" when
// it has not opened in this run.
std::string board_name();

// The device a port text names: the text before its first blank (a listed port's text goes on
// with what is known of the board).
std::string device_of(const std::string& port_text);

// Opens the device named by `porta` (device_of()), with one retry after
// 0.5 s. `board`, when it is a /dev/serial/by-id or by-path link (what boards_of() gave for the
// text when the list was made), is the board expected there: when the device leads elsewhere, the
// open fails at once with BoardChanged, without a retry; the device's number is compared before
// the open (another board is never opened) and the descriptor's after it (a swap meanwhile). After
// a successful open it waits for the board to settle (board_settle_ms, 1 s by default), then throws
// away what the board sent so far (a greeting, noise of its reset), until it has been silent for
// 0.2 s, at most 2 s more; one console line gives the count when there was any. Within a connection
// nothing is thrown away: lines wait for the reads in order.
void Ligar_Serial(const std::string& porta, const std::string& board = {});

// What became of a command pair.
struct PairSent {
    bool sent = false;  // both texts reached the board
    // Why the String_B map gave no text to send, naming the value and the file to edit ("'MOTOR'
    // is not in String_B2Microcontrolador.txt"); "" when it gave one, or the pair failed for
    // another reason.
    std::string map_problem;
};

// Sends String_A, waits 0.1 s, sends the mapped String_B text (UTF-8, nothing added).
PairSent Envia_Serial(const std::optional<std::string>& String_A,
                      const std::optional<std::string>& String_B);

// One reply line: no line when the port is not open, else the escaped bytes up to LF, the
// time-out or the 4096-byte bound, less their last four characters; prints "Serial = " and the
// line.
std::optional<std::string> Le_Serial();

// One look for the board after a PortFailure (or after Ligar_Serial failed: a board absent at
// start is looked for through the identity its name gives, a /dev/serial/by-id or by-path link).
struct Reopen {
    enum class Outcome {
        opened,       // open again (after the settling wait and the discard of Ligar_Serial)
        absent,       // nothing to open yet
        other_board,  // the identity leads nowhere and its old node belongs to another board (or
                      // to the returning board, before udev has made its link): not opened
        shut,         // close_port() has run
    };
    Outcome outcome = Outcome::absent;
    std::string board;  // what names the board: its identity link, else its device
    std::string node;   // opened: the node now open; other_board: the old node
    std::string owner;  // other_board: the link that names the node's board ("" when none yet)
    std::optional<std::uint64_t> device;  // where the identity's link led at this look, if anywhere
};

// Closes the descriptor and looks for the board once: through its identity when it has one (the
// opened descriptor's device must be the one the link leads to), else at the same device, as
// before (a board found there for the first time, absent when Ligar_Serial ran, is then remembered
// by its identity as Ligar_Serial would have). Never waits but for the settling after an open
// (with the discard of Ligar_Serial).
Reopen reopen_port();

// The device number that the board's identity leads to now; nothing when it leads nowhere or the
// board has no identity. One stat(): a waiting caller can watch it between looks and look again
// as soon as it changes.
std::optional<std::uint64_t> board_device();

// The by-id name of the board turned out to be carried by two boards (the listing shows another
// port with the same vendor, product and serial number at the open, or the by-id link has moved
// to another node while the board is still open here): from then on the board is followed through
// the by-path link of its socket (or, with none, its node), never through the by-id link.
struct IdentityNotice {
    std::string shared;  // the by-id link given up
    std::string now;     // what names the board now
};

// Once for each such discovery, the notice; nothing otherwise. Cheap (one stat() while the
// identity is a by-id link): the relay asks after every cycle.
std::optional<IdentityNotice> identity_notice();

// Whether `arduino` is open.
bool port_is_open();

// Closes `arduino` for good; closing twice or closing a port never opened does nothing.
void close_port();

// Whether close_port() has run.
bool port_is_shut();

}  // namespace Serial_Func
