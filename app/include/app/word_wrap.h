// Breaking a text into lines that fit a width, for the window's panels (the sign-in screen's
// message area, the status panel's values).
//
// A text is broken at its line feeds, and where a line would be wider than `width`, at the last
// blank that lets it fit: each line holds as many whole words as fit, and the blanks where it was
// broken are dropped. A word wider than a line by itself stays whole on its line
// (LongWords::keep) or is broken where the line is full (LongWords::cut). With a `max_lines`,
// the last line holds all that is left (later lines joined by blanks), for the caller to elide.
//
// Threads: any; `advance` is called on the caller's thread. Failures: none.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace gui {

enum class LongWords { keep, cut };

struct WrapRules {
    double width = 0;
    LongWords long_words = LongWords::keep;
    int max_lines = 0;  // 0: as many as the text needs
};

// How wide a piece of text is drawn (e.g. QFontMetricsF::horizontalAdvance).
using Advance = std::function<double(const QString&)>;

QStringList wrap_words(const QString& text, const Advance& advance, const WrapRules& rules);

}  // namespace gui
