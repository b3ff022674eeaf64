#include "device/Serial_Func.h"

#include <libserialport.h>

#include <chrono>
#include <string_view>

#include "common/console.h"
#include "common/settings.h"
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
    tarvik::console::line({"Erro: String enviada errada"});
}

// The reason of the last libserialport failure, in its own words.
std::string listing_error(sp_return code) {
    if (code != SP_ERR_FAIL) return code == SP_ERR_MEM ? "out of memory" : "not supported";
    char* message = sp_last_error_message();
    std::string text = message != nullptr ? message : "unknown error";
    sp_free_error_message(message);
    return text;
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

std::string port_text(sp_port* port) {
    std::string text = sp_get_port_name(port);
    const char* description = sp_get_port_description(port);
    if (description != nullptr && *description != '\0') {
        text += " - ";
        text += description;
    }
    return text;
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

}  // namespace

void start_link() {
    arduino().reset();
    String_B2Arduino = datafiles::read_literal_file(kMapFile);
    ports = Lista_Portas();
    if (ports.empty()) ports.emplace_back();
}

std::vector<std::string> Lista_Portas() {
    std::vector<std::string> texts;
    sp_port** list = nullptr;
    if (const sp_return code = sp_list_ports(&list); code == SP_OK) {
        for (sp_port** port = list; *port != nullptr; ++port) texts.push_back(port_text(*port));
        sp_free_port_list(list);
    } else {
        tarvik::console::line({"Erro ao listar as portas seriais:", listing_error(code)});
    }
    for (const std::string& path : tarvik::settings().extra_ports) texts.push_back(path);
    return texts;
}

void Ligar_Serial(const std::string& porta) {
    const std::string device = porta.substr(0, porta.find(' '));
    SerialPort& port = arduino();
    try {
        port.open(device);
        port.wait(settle_time());
        discard_boot_output(port);
        return;
    } catch (const PortError&) {
    }
    port.close();
    port.wait(kRetryPause);
    port.open(device);  // a second failure goes to the caller
    port.wait(settle_time());
    discard_boot_output(port);
}

void Envia_Serial(const std::optional<std::string>& String_A,
                  const std::optional<std::string>& String_B) {
    if (!String_A) return send_failed();
    SerialPort& port = arduino();
    try {
        port.write_all(*String_A);
        if (!port.wait(kPairGap)) return send_failed();  // closed meanwhile
        if (String_B2Arduino.kind() != datafiles::Kind::map) return send_failed();
        // A NULL String_B looks up the key None.
        const std::optional<datafiles::LiteralValue> mapped =
            String_B ? String_B2Arduino.find(*String_B)
                     : String_B2Arduino.find(datafiles::LiteralValue());
        if (!mapped || mapped->kind() != datafiles::Kind::text) return send_failed();
        port.write_all(mapped->as_text());
    } catch (const std::exception&) {
        send_failed();
    }
}

std::optional<std::string> Le_Serial() {
    SerialPort& port = arduino();
    if (!port.is_open()) return std::nullopt;
    std::optional<SerialPort::Line> read = port.read_line();  // PortFailure goes to the caller
    if (!read) return std::nullopt;                           // closed during the read
    std::string line = escape_reply(read->bytes);
    line.resize(line.size() > 4 ? line.size() - 4 : 0);
    tarvik::console::line({"Serial = ", line});
    if (read->cut) {
        tarvik::console::line({"Linha da placa cortada em", std::to_string(SerialPort::kMaxLine),
                               "bytes; o resto ate a quebra de linha e descartado"});
    }
    return line;
}

bool reopen_port() {
    if (!arduino().reopen(settle_time())) return false;
    discard_boot_output(arduino());
    return true;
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
