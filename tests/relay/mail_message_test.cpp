// Building the notifier's message: header encoding and body forms, checked on the text itself
// (a mail reader would forgive some faults that other readers do not).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/Mail_Message.h"
#include "relay/Relay.h"

namespace {

using relay::mail::header;

// Checks relay::mail::header and build_message by undoing their encoding with small decoders
// written here, so a fault in the encoder is not hidden by a matching one in a shared decoder.
// Header lines go through decode_words, which splits them into encoded words and passes each
// through base64_decode and whole_utf8; bodies are cut from the built message and decoded
// directly. base64_decode expects bare base64, so line breaks must be taken out first.
std::string base64_decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<unsigned>(alphabet.find(c));
        count += 6;
        // Six bits come in per character and eight go out per byte. "YWI=" holds 6 bits after Y,
        // 12 after W (writes 'a', keeps 4) and 10 after I (writes 'b'); the two bits left are
        // padding.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>(bits >> count & 0xff);
        }
    }
    return out;
}

// True when `bytes` is whole UTF-8: no sequence cut at either end.
bool whole_utf8(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // A continuation byte (0x80 to 0xbf) in lead position gets length 0, which is how a
        // character cut at the front is caught. The size check below catches one cut at the end.
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xf0 ? 4
                                   : lead >= 0xe0 ? 3
                                   : lead >= 0xc0 ? 2
                                                  : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// The decoded text of a header written as encoded words, checking each word on its own.
std::string decode_words(const std::string& line, const std::string& name) {
    std::string value = line.substr(name.size() + 2);
    std::string decoded;
    std::size_t begin = 0;
    while (begin <= value.size()) {
        std::size_t end = value.find("\r\n ", begin);
        if (end == std::string::npos) end = value.size();
        const std::string word = value.substr(begin, end - begin);
        EXPECT_LE(word.size(), 75u) << word;
        EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
        // The opening mark takes 10 characters and the closing "?=" two more, 12 in all.
        const std::string bytes = base64_decode(word.substr(10, word.size() - 12));
        EXPECT_TRUE(whole_utf8(bytes)) << word;
        decoded += bytes;
        // Skips the fold of CR, LF and space. After the last word this passes the end of the
        // value, which ends the loop.
        begin = end + 3;
    }
    return decoded;
}

TEST(MailMessage, HeadersAreKeptOrEncodedWordByWord) {
    struct Case {
        std::string value;
        bool encoded;
    };
    // Of 75 characters 63 are left for base64, so 60 in whole groups of four: 45 bytes. After 44
    // letters the two-byte ç would straddle that limit. Plain text that looks like an encoded word
    // is encoded too, or a reader would decode it.
    const std::vector<Case> cases = {
        {"Alarme da sala 3", false},
        {"", false},
        {"ação", true},
        {"=?UTF-8?B?abc?= looks encoded", true},
        {"tab\tand NUL\x01", true},
        // Multi-byte characters across every word boundary: 2-, 3- and 4-byte sequences.
        {std::string(44, 'a') + "çãõ — 🌡 " + std::string(40, 'b') + "€€€€€€€€€€€€€€€€€€€€",
         true},
        {std::string(200, 'x') + "é", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string line = header("Subject", c.value);
        if (!c.encoded) {
            EXPECT_EQ(line, "Subject: " + c.value);
        } else {
            EXPECT_EQ(decode_words(line, "Subject"), c.value);
        }
    }
}

TEST(MailMessage, LineBreakInAHeaderIsRefused) {
    for (const std::string value : {"a\r\nBcc: x@y.z", "a\nb", "a\rb", "\n"}) {
        EXPECT_THROW(header("To", value), relay::EmailError);
    }
}

TEST(MailMessage, BodyGoesAsSevenBitOrBase64WithCrlfLines) {
    const std::tm t{};
    const auto body_of = [&](const std::string& body) {
        const std::string message =
            relay::mail::build_message({"s", "a@b.c", "d@e.f", body}, t, "<id@b.c>");
        // The first blank line ends the headers; the 4 steps over its two line ends.
        return message.substr(message.find("\r\n\r\n") + 4);
    };
    EXPECT_EQ(body_of("um\ndois\r\ntres\rquatro"), "um\r\ndois\r\ntres\r\nquatro");

    const std::string accented = body_of("Temperatura: 41 °C\nok");
    std::string joined;
    // A full line is 76 characters and its line end two, hence steps of 78. The last line needs
    // its line end as well, or the length check fails.
    for (std::size_t i = 0; i < accented.size(); i += 78) {
        ASSERT_LE(accented.find("\r\n", i) - i, 76u);
        joined += accented.substr(i, accented.find("\r\n", i) - i);
    }
    EXPECT_EQ(base64_decode(joined), "Temperatura: 41 °C\r\nok");

    const std::string long_line(1200, 'x');
    // Plain ASCII, but too long for one mail line, so it goes as base64 too. The first 76
    // characters carry 57 bytes.
    EXPECT_EQ(base64_decode(body_of(long_line).substr(0, 76)), long_line.substr(0, 57));
}

}  // namespace
