/*
 * Turns a subject, sender, recipient and body into the complete text of a plain-text e-mail, with
 * every line break written as CRLF. build_message drives the rest: it converts the body first,
 * since that decides the transfer encoding one of the headers must name, then writes the headers,
 * an empty line and the body. Subject, From and To pass through header(), which throws EmailError
 * on a line break. The random generator in message_id is the only state kept between calls, one
 * per thread.
 */
#include "relay/Mail_Message.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <random>

#include "common/text.h"
#include "relay/Relay.h"

namespace relay::mail {
namespace {

bool plain_ascii(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u >= 0x7f) return false;
    }
    return true;
}

// Encoded words of at most 75 characters, never splitting a UTF-8 sequence, joined by folding.
std::string encoded_words(std::string_view value) {
    // 45 is a multiple of 3, so a full word needs no base64 padding: 60 + 12 = 72 characters. 48
    // bytes would give 64 + 12 = 76, one too many.
    constexpr std::size_t kMaxBytes = 45;  // 60 base64 characters + "=?UTF-8?B?" + "?="
    std::string out;
    std::size_t begin = 0;
    while (begin < value.size()) {
        std::size_t end = begin;
        while (end < value.size()) {
            // The min keeps a sequence cut off at the end of the value from reaching past it.
            const std::size_t next = std::min(
                value.size(),
                end + tarvik::text::utf8_sequence_length(static_cast<unsigned char>(value[end])));
            // With 44 bytes taken and a two-byte character next, 46 > 45 closes the word before
            // that character. The test end > begin lets each word take at least one sequence, so
            // the outer loop advances.
            if (next - begin > kMaxBytes && end > begin) break;
            end = next;
        }
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + tarvik::text::base64(value.substr(begin, end - begin)) + "?=";
        begin = end;
    }
    return out;
}

// CRLF, a lone CR and a lone LF each become one CRLF, so "a\r\r\nb" holds two breaks.
std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

bool short_lines(std::string_view crlf_text) {
    std::size_t length = 0;
    for (const char c : crlf_text) {
        // The '\r' counts towards the length: 899 characters plus '\r' still pass, 900 do not.
        length = c == '\n' ? 0 : length + 1;
        if (length > 900) return false;
    }
    return true;
}

// Sets transfer_encoding on both paths. A NUL, a byte above 0x7f or an overlong line forces
// base64, which is taken over the text with its CRLFs already in place.
std::string body_part(std::string_view body, std::string& transfer_encoding) {
    std::string text = crlf_lines(body);
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\0';
    if (ascii && short_lines(text)) {
        transfer_encoding = "7bit";
        return text;
    }
    transfer_encoding = "base64";
    const std::string encoded = tarvik::text::base64(text);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
    return out;
}

bool plain_host_name(std::string_view domain) {
    if (domain.empty()) return false;
    for (const char c : domain) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string date_header(const std::tm& t) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // tm_gmtoff is in seconds: -12600 gives -210 minutes, magnitude 210, printed as "-0330". The
    // sign is printed apart, or an offset of -30 minutes would lose it in the hour 0.
    const long offset_minutes = t.tm_gmtoff / 60;
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                  kDays[static_cast<std::size_t>(t.tm_wday) % 7], t.tm_mday,
                  kMonths[static_cast<std::size_t>(t.tm_mon) % 12], t.tm_year + 1900, t.tm_hour,
                  t.tm_min, t.tm_sec, offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return text;
}

std::string message_id(std::string_view sender) {
    const auto at = sender.rfind('@');
    std::string_view domain = at == std::string_view::npos ? "" : sender.substr(at + 1);
    // The domain goes into the ID unencoded, and build_message writes the ID without header()'s
    // check, so a missing domain or one with other characters is replaced.
    if (!plain_host_name(domain)) domain = "tarvik.iot";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    char text[64];
    std::snprintf(text, sizeof text, "%016llx.%lld", static_cast<unsigned long long>(random()),
                  static_cast<long long>(millis));
    return "<" + std::string(text) + "@" + std::string(domain) + ">";
}

std::string header(std::string_view name, std::string_view value) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        throw EmailError("e-mail recusado: quebra de linha no cabecalho " + std::string(name));
    }
    // A value that already contains "=?" is encoded too, or a mail reader could decode it as an
    // encoded word.
    const bool raw = plain_ascii(value) && value.find("=?") == std::string_view::npos &&
                     name.size() + value.size() < 900;
    return std::string(name) + ": " + (raw ? std::string(value) : encoded_words(value));
}

std::string build_message(const Message& m, const std::tm& local_time, const std::string& id) {
    std::string encoding;
    const std::string body = body_part(m.body, encoding);
    std::string out;
    out += header("Subject", m.subject) + "\r\n";
    out += header("From", m.from) + "\r\n";
    out += header("To", m.to) + "\r\n";
    out += "Date: " + date_header(local_time) + "\r\n";
    out += "Message-ID: " + id + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += "Content-Transfer-Encoding: " + encoding + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

}  // namespace relay::mail
