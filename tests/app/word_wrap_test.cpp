// The window's word-wrapper, measured in characters (each one unit wide).
#include "app/word_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using gui::LongWords;
using Lines = std::vector<std::string>;

// Runs the wrapper and hands its lines back as std::string, so they compare directly with the
// table. The measuring function returns the piece's length, so `width` counts UTF-16 units; a
// `max_lines` of 0 sets no limit, as the cases that give three lines with it show.
Lines wrap(const std::string& text, double width, LongWords long_words, int max_lines = 0) {
    const QStringList lines =
        gui::wrap_words(QString::fromStdString(text),
                        [](const QString& piece) { return static_cast<double>(piece.size()); },
                        {.width = width, .long_words = long_words, .max_lines = max_lines});
    Lines out;
    for (const QString& line : lines) out.push_back(line.toStdString());
    return out;
}

struct Case {
    const char* name;
    std::string text;
    double width;
    LongWords long_words;
    int max_lines;
    Lines expected;
};

TEST(WordWrap, BreaksAtBlanksLineFeedsAndLongWordsAsAsked) {
    // At width 9, "one two" takes 7 and adding " three" would make 13, so the line breaks there;
    // "three four" takes 10 and breaks too. With two lines allowed, the same "three four" stays
    // together although it is wider than 9. When cutting at 5, the 12 characters of "longlongword"
    // give 5, 5 and 2, and the remaining "rd" shares its line with "b".
    const std::vector<Case> cases = {
        {"empty", "", 10, LongWords::keep, 0, {}},
        {"fits", "one two", 10, LongWords::keep, 0, {"one two"}},
        {"exactly the width", "one two", 7, LongWords::keep, 0, {"one two"}},
        {"whole words per line",
         "one two three four",
         9,
         LongWords::keep,
         0,
         {"one two", "three", "four"}},
        {"line feeds kept", "one\ntwo three", 20, LongWords::keep, 0, {"one", "two three"}},
        {"empty line kept", "one\n\ntwo", 20, LongWords::keep, 0, {"one", "", "two"}},
        {"blanks after the break dropped", "one   two", 4, LongWords::keep, 0, {"one ", "two"}},
        {"trailing blanks at a break", "one ", 3, LongWords::cut, 0, {"one"}},
        {"long word kept whole",
         "a longlongword b",
         5,
         LongWords::keep,
         0,
         {"a", "longlongword", "b"}},
        {"long word cut",
         "a longlongword b",
         5,
         LongWords::cut,
         0,
         {"a", "longl", "ongwo", "rd b"}},
        {"at least one character", "abc", 0, LongWords::cut, 0, {"a", "b", "c"}},
        {"the last line holds the rest",
         "one two three four",
         9,
         LongWords::cut,
         2,
         {"one two", "three four"}},
        {"later lines joined", "one\ntwo\nthree", 20, LongWords::cut, 2, {"one", "two three"}},
        {"fewer lines than allowed", "one two", 9, LongWords::cut, 3, {"one two"}},
    };
    for (const Case& c : cases) {
        // The case's name goes with the failure, since every row fails at this same source line.
        EXPECT_EQ(wrap(c.text, c.width, c.long_words, c.max_lines), c.expected) << c.name;
    }
}

}  // namespace
