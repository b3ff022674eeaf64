#include "device/Serial_Func.h"

#include <chrono>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>

#include "common/console.h"
#include "common/settings.h"
#include "device/identity.h"
#include "device/port_details.h"
#include "device/serial_port.h"

namespace Serial_Func {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 500ms;  // between the two attempts of Ligar_Serial
// What the board sends before the first command of a connection is thrown away until it has
// been silent this long (a greeting cut in two would otherwise be read as a reply)...
constexpr auto kBootQuiet = 200ms;
// ...but no longer than this after the settling wait (a board that never stops talking).
constexpr auto kBootDiscardLimit = 2000ms;
constexpr auto kPairGap = 100ms;  // between the two texts of a command pair
constexpr const char* kMapFile = "String_B2Microcontrolador.txt";

// The one port object. Never destroyed, so a relay worker still running while the program ends
// never meets a destroyed mutex.
SerialPort& arduino() {
    static SerialPort& port = *new SerialPort(std::chrono::seconds(1));
    return port;
}

// A send that fails prints its line, unless the port has been closed for good: that is the
// requested stop of the program, not an error.
void send_failed() {
    if (arduino().is_shut()) return;
    tarvik::console::failure({"Erro: String enviada errada"});
}

// The map's text for String_B (NULL looks up the key None); when there is none, `problem` says
// why, naming the value and the file.
std::optional<datafiles::LiteralValue> mapped_text(const std::optional<std::string>& String_B,
                                                   std::string& problem) {
    using datafiles::kind_name;
    if (String_B2Arduino.kind() != datafiles::Kind::map) {
        problem = std::string(kMapFile) + " holds a " +
                  std::string(kind_name(String_B2Arduino.kind())) + ", not a map";
        return std::nullopt;
    }
    std::optional<datafiles::LiteralValue> mapped =
        String_B ? String_B2Arduino.find(*String_B)
                 : String_B2Arduino.find(datafiles::LiteralValue());
    if (mapped && mapped->kind() == datafiles::Kind::text) return mapped;
    const std::string key = String_B
                                ? datafiles::written_form(datafiles::LiteralValue::text(*String_B))
                                : std::string("None");
    problem = mapped ? key + " maps to a " + std::string(kind_name(mapped->kind())) +
                           ", not a text, in " + kMapFile
                     : key + " is not in " + kMapFile;
    return std::nullopt;
}

// The printable form of the bytes of one read: backslash escapes for backslash, tab, LF and CR,
// \xNN for every other byte outside 0x20..0x7E, and \' for a single quote when the read holds
// both kinds of quote.
std::string escape_reply(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    const bool both_quotes =
        bytes.find('\'') != std::string_view::npos && bytes.find('"') != std::string_view::npos;
    std::string out;
    out.reserve(bytes.size() + 4);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        switch (b) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\'':
                out += both_quotes ? "\\'" : "'";
                break;
            default:
                if (b >= 0x20 && b <= 0x7E) {
                    out += c;
                } else {
                    out += "\\x";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xF];
                }
        }
    }
    return out;
}

// The wait after each open, for the board to reset and boot (setting board_settle_ms).
std::chrono::milliseconds settle_time() {
    return std::chrono::milliseconds(tarvik::settings().board_settle_ms);
}

// After the settling wait of an open or reopen: what the board sent before the first command (a
// greeting printed at boot, noise of its reset) is no reply to any command, so it goes; one
// console line says how much.
void discard_boot_output(SerialPort& port) {
    const std::size_t dropped = port.discard_input(kBootQuiet, kBootDiscardLimit);
    if (dropped == 0) return;
    tarvik::console::line({"Descartados", std::to_string(dropped),
                           "bytes que a placa enviou antes do primeiro comando"});
}

// The board's identity and the notice of a shared by-id name. Set by Ligar_Serial before the
// worker runs and by the worker afterwards; the mutex is for a worker left behind at exit, which
// may still ask while a new start-up resets them.
struct Board {
    std::mutex mutex;
    Identity identity;
    std::optional<IdentityNotice> notice;
};

Board& board() {
    static Board& state = *new Board;
    return state;
}

Identity current_identity() {
    std::lock_guard lock(board().mutex);
    return board().identity;
}

void set_identity(Identity identity, std::optional<IdentityNotice> notice = std::nullopt) {
    std::lock_guard lock(board().mutex);
    board().identity = std::move(identity);
    if (notice) board().notice = std::move(notice);
}

// The identity once its by-id name is known to be shared: the socket's by-path link, or the node
// when the board has none.
Identity without_by_id(Identity identity) {
    identity.kind = identity.by_path.empty() ? IdentityKind::none : IdentityKind::by_path;
    identity.link = identity.by_path;
    return identity;
}

IdentityNotice shared_notice(const Identity& given_up, const Identity& now) {
    return {given_up.link, identity_name(now)};
}

// Before the first write after an open: the descriptor's device must be the one the identity's
// link leads to now.
SerialPort::Guard guard_for(const Identity& identity) {
    if (identity.kind == IdentityKind::none) return nullptr;
    return [link = identity.link,
            node = identity.node](std::uint64_t device) -> std::optional<std::string> {
        if (device_number(link) == device) return std::nullopt;
        return "the board " + link + " is no longer at " + node;
    };
}

// The identity of `device` (device number `number`), its by-id name weighed against the listing
// `listed` (null when the listing failed): a name shared with another board, or that of a board
// without a serial number, gives way to the socket, which tells the board apart better. `notice`,
// when given, is set for a shared name.
Identity weighed_identity(const std::string& device, std::uint64_t number,
                          const std::vector<PortDetails>* listed,
                          std::optional<IdentityNotice>* notice = nullptr) {
    Identity identity = identify(device, number);
    if (identity.kind != IdentityKind::by_id) return identity;
    const ByIdName name =
        listed != nullptr ? by_id_name(identity.node, *listed) : ByIdName::telling;
    if (name == ByIdName::shared) {
        const Identity fallback = without_by_id(identity);
        if (notice != nullptr) *notice = shared_notice(identity, fallback);
        return fallback;
    }
    if (name == ByIdName::no_serial && !identity.by_path.empty()) return without_by_id(identity);
    return identity;
}

// After an open of `device`: its identity (weighed against the listing) and the guard of this open.
void remember_board(SerialPort& port, const std::string& device) {
    const std::optional<std::uint64_t> number = port.device_number();
    if (!number) return;  // shut meanwhile
    const auto listed = read_port_details();
    std::optional<IdentityNotice> notice;
    Identity identity =
        weighed_identity(device, *number, std::get_if<std::vector<PortDetails>>(&listed), &notice);
    port.set_guard(guard_for(identity));
    set_identity(std::move(identity), std::move(notice));
}

// The board expected at `device`: a by-id or by-path link that the device must still lead to.
// Empty when there is nothing to check (no board given, a board known only by its node, or the
// link given as the device itself).
std::string expected_link(const std::string& device, const std::string& board) {
    if (board.empty() || board == device) return {};
    return named_identity(board).kind == IdentityKind::none ? std::string() : board;
}

// Whether `number` is the device that the link `board` leads to now.
bool board_is(const std::string& board, std::optional<std::uint64_t> number) {
    return number && device_number(board) == number;
}

// One attempt of Ligar_Serial: open `device`, remember the board found there, let it settle and
// drop what it sent meanwhile. With `board` (expected_link()), another board at the device is
// not opened, and one that takes the device during the open is closed at once.
void open_board(SerialPort& port, const std::string& device, const std::string& board) {
    if (!board.empty()) {
        const std::optional<std::uint64_t> there = device_number(device);
        if (there && !board_is(board, there)) throw BoardChanged(board, device);
    }
    port.open(device);
    if (!board.empty() && !board_is(board, port.device_number())) {
        port.close();
        throw BoardChanged(board, device);
    }
    remember_board(port, device);
    port.wait(settle_time());
    discard_boot_output(port);
}

// One look through `identity`, with the descriptor closed.
Reopen reopen_through(SerialPort& port, const Identity& identity) {
    Reopen result;
    result.board = identity_name(identity);
    const Whereabouts where = locate(identity);
    result.device = where.device;
    if (!where.device) {
        if (where.old_node_present) {
            result.outcome = Reopen::Outcome::other_board;
            result.node = identity.node;
            result.owner = where.old_node_owner;
        }
        return result;
    }
    try {
        port.open(where.node);
    } catch (const PortError&) {
        result.outcome = port.is_shut() ? Reopen::Outcome::shut : Reopen::Outcome::absent;
        return result;
    }
    // The link may have moved between the look and the open.
    if (port.device_number() != device_number(identity.link)) {
        port.close();
        return result;
    }
    Identity found = identity;
    found.node = where.node;
    found.device = *where.device;
    if (const auto by_path = links_to(kByPathDir, found.device); !by_path.empty()) {
        found.by_path = by_path.front();
    }
    port.set_guard(guard_for(found));
    set_identity(found);
    result.node = found.node;
    if (!port.wait(settle_time())) {
        result.outcome = Reopen::Outcome::shut;
        return result;
    }
    discard_boot_output(port);
    result.outcome = Reopen::Outcome::opened;
    return result;
}

}  // namespace

void read_map_and_list_ports() {
    arduino().reset();
    {
        std::lock_guard lock(board().mutex);
        board().identity = Identity{};
        board().notice.reset();
    }
    String_B2Arduino = datafiles::read_literal_file(kMapFile);
    ports = Lista_Portas();
    if (ports.empty()) ports.emplace_back();
}

std::string device_of(const std::string& port_text) {
    return port_text.substr(0, port_text.find(' '));
}

std::vector<std::string> Lista_Portas() {
    const std::vector<std::string>& extra = tarvik::settings().extra_ports;
    const auto listed = read_port_details();
    if (const auto* ports = std::get_if<std::vector<PortDetails>>(&listed)) {
        return port_texts(*ports, extra);
    }
    tarvik::console::failure({"Erro ao listar as portas seriais:", std::get<std::string>(listed)});
    return extra;
}

std::vector<std::string> boards_of(const std::vector<std::string>& port_texts) {
    const auto listed = read_port_details();
    const auto* details = std::get_if<std::vector<PortDetails>>(&listed);
    std::vector<std::string> boards;
    boards.reserve(port_texts.size());
    for (const std::string& text : port_texts) {
        const std::string device = device_of(text);
        const std::optional<std::uint64_t> number = device_number(device);
        boards.push_back(number ? identity_name(weighed_identity(device, *number, details))
                                : std::string());
    }
    return boards;
}

std::string board_name() {
    const Identity identity = current_identity();
    return identity.device == 0 ? std::string() : identity_name(identity);
}

void Ligar_Serial(const std::string& porta, const std::string& board) {
    const std::string device = device_of(porta);
    const std::string expected = expected_link(device, board);
    SerialPort& port = arduino();
    set_identity(named_identity(device));  // what a later look follows if nothing opens
    try {
        open_board(port, device, expected);
        return;
    } catch (const BoardChanged&) {
        throw;  // another board: not tried again
    } catch (const PortError&) {
    }
    port.close();
    port.wait(kRetryPause);
    open_board(port, device, expected);  // a second failure goes to the caller
}

PairSent Envia_Serial(const std::optional<std::string>& String_A,
                      const std::optional<std::string>& String_B) {
    PairSent outcome;
    if (!String_A) {
        send_failed();
        return outcome;
    }
    SerialPort& port = arduino();
    try {
        port.write_all(*String_A);
        if (!port.wait(kPairGap)) {  // closed meanwhile
            send_failed();
            return outcome;
        }
        const std::optional<datafiles::LiteralValue> mapped =
            mapped_text(String_B, outcome.map_problem);
        if (!mapped) {
            send_failed();
            return outcome;
        }
        port.write_all(mapped->as_text());
        outcome.sent = true;
    } catch (const std::exception&) {
        send_failed();
    }
    return outcome;
}

std::optional<std::string> Le_Serial() {
    SerialPort& port = arduino();
    if (!port.is_open()) return std::nullopt;
    std::optional<SerialPort::Line> read = port.read_line();  // PortFailure goes to the caller
    if (!read) return std::nullopt;                           // closed during the read
    std::string line = escape_reply(read->bytes);
    line.resize(line.size() > 4 ? line.size() - 4 : 0);
    tarvik::console::state("Serial", {tarvik::console::join({"Serial = ", line})});
    if (read->cut) {
        tarvik::console::warning({"Linha da placa cortada em", std::to_string(SerialPort::kMaxLine),
                                  "bytes; o resto ate a quebra de linha e descartado"});
    }
    return line;
}

Reopen reopen_port() {
    SerialPort& port = arduino();
    const Identity identity = current_identity();
    if (identity.kind == IdentityKind::none) {  // no link to follow: the same device, as ever
        Reopen result;
        result.board = port.device();
        if (port.reopen(settle_time())) {
            // A board absent at start, here at last: remembered as Ligar_Serial would have.
            if (identity.device == 0) remember_board(port, result.board);
            discard_boot_output(port);
            result.outcome = Reopen::Outcome::opened;
            result.node = result.board;
        } else if (port.is_shut()) {
            result.outcome = Reopen::Outcome::shut;
        }
        return result;
    }
    if (port.is_shut()) return {Reopen::Outcome::shut, identity_name(identity), {}, {}, {}};
    port.close();
    return reopen_through(port, identity);
}

std::optional<std::uint64_t> board_device() {
    const Identity identity = current_identity();
    if (identity.kind == IdentityKind::none) return std::nullopt;
    return device_number(identity.link);
}

std::optional<IdentityNotice> identity_notice() {
    SerialPort& port = arduino();
    const bool open = port.is_open();
    std::optional<Identity> fallback;
    std::optional<IdentityNotice> notice;
    {
        std::lock_guard lock(board().mutex);
        Identity& identity = board().identity;
        if (!board().notice && open && identity.kind == IdentityKind::by_id) {
            // The link has left a board that is still here: another board has taken its name.
            const std::optional<std::uint64_t> now = device_number(identity.link);
            if (now && *now != identity.device && device_number(identity.node) == identity.device) {
                fallback = without_by_id(identity);
                board().notice = shared_notice(identity, *fallback);
                identity = *fallback;
            }
        }
        notice = std::exchange(board().notice, std::nullopt);
    }
    // A write still to come on this open is checked against what names the board now.
    if (fallback) port.set_guard(guard_for(*fallback));
    return notice;
}

bool port_is_open() {
    return arduino().is_open();
}

void close_port() {
    arduino().shut();
}

bool port_is_shut() {
    return arduino().is_shut();
}

}  // namespace Serial_Func
