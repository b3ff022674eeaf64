#include "common/text.h"

#include <gtest/gtest.h>

namespace {

using tarvik::text::Base64;
using tarvik::text::base64;
using tarvik::text::utf8_character_at;
using tarvik::text::utf8_sequence_length;

TEST(Text, Utf8SequenceLength) {
    EXPECT_EQ(utf8_sequence_length('A'), 1u);
    EXPECT_EQ(utf8_sequence_length(0x80), 1u);  // a continuation byte alone
    EXPECT_EQ(utf8_sequence_length(0xc3), 2u);
    EXPECT_EQ(utf8_sequence_length(0xe2), 3u);
    EXPECT_EQ(utf8_sequence_length(0xf0), 4u);
    EXPECT_EQ(utf8_sequence_length(0xff), 1u);
}

// A well-formed sequence is one character; a byte that does not begin one is one on its own.
TEST(Text, Utf8WellFormedLengthCountsWellFormedSequences) {
    const struct {
        const char* text;
        std::size_t length;
    } cases[] = {
        {"A", 1},
        {"\xc3\xa9", 2},          // é
        {"\xe2\x82\xac", 3},      // €
        {"\xf0\x9f\x98\x80", 4},  // U+1F600
        {"\x80", 1},              // a continuation byte alone
        {"\xff", 1},
        {"\xe2\x82", 1},          // cut off by the end
        {"\xe2\x61\x62", 1},      // "ab" after it: not continued
        {"\xc0\xaf", 1},          // overlong
        {"\xed\xa0\x80", 1},      // a surrogate
        {"\xf4\x90\x80\x80", 1},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarvik::text::utf8_well_formed_length(c.text, 0), c.length) << c.text;
    }
    char32_t code = 0;
    EXPECT_EQ(tarvik::text::utf8_decode("\xe2\x82\xac", 0, code), 3u);
    EXPECT_EQ(code, U'\u20ac');
    EXPECT_EQ(tarvik::text::utf8_decode("\xe2\x82", 0, code), 0u);
}

TEST(Text, Utf8CharacterAtKeepsTheWholeSequenceAndStopsAtTheEnd) {
    EXPECT_EQ(utf8_character_at("#!é-", 2), "é");
    EXPECT_EQ(utf8_character_at("#!\xe2\x82", 2), "\xe2\x82");  // cut off: what is there
}

TEST(Text, ShortenedEndsAtACharactersEdgeWithAnEllipsis) {
    using tarvik::text::shortened;
    const struct {
        const char* in;
        std::size_t max;
        const char* out;
    } cases[] = {
        {"LED_ON", 6, "LED_ON"},    // fits: unchanged
        {"LED_ON", 5, "LE\u2026"},  // 2 bytes and the 3 of the ellipsis
        {"ação", 6, "ação"},        // 6 bytes
        {"ação", 5, "a\u2026"},     // room for 2: the "ç" is not split
        {"ação!", 6, "aç\u2026"},
        {"\U0001F600xy", 5, "\u2026"},  // a 4-byte character does not fit beside it
    };
    for (const auto& c : cases) {
        const std::string out = shortened(c.in, c.max);
        EXPECT_EQ(out, c.out) << c.in << " " << c.max;
        EXPECT_LE(out.size(), std::max<std::size_t>(c.max, 3));
    }
}

// RFC 4648 section 10 vectors, in both alphabets.
TEST(Text, Base64) {
    const struct {
        const char* in;
        const char* standard;
        const char* url;
    } cases[] = {{"", "", ""},
                 {"f", "Zg==", "Zg"},
                 {"fo", "Zm8=", "Zm8"},
                 {"foo", "Zm9v", "Zm9v"},
                 {"foob", "Zm9vYg==", "Zm9vYg"},
                 {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                 {"\xfb\xff", "+/8=", "-_8"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64(c.in), c.standard) << c.in;
        EXPECT_EQ(base64(c.in, Base64::url), c.url) << c.in;
    }
}

}  // namespace
