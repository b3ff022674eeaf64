#include "app/word_wrap.h"

namespace gui {
namespace {

constexpr QChar blank = QLatin1Char(' ');

// Where the first line of `rest` (wider than the width) ends.
qsizetype line_end(const QString& rest, const Advance& advance, const WrapRules& rules) {
    qsizetype fits = 0;  // the end of the last whole word that fits
    for (qsizetype at = rest.indexOf(blank, 1); at > 0; at = rest.indexOf(blank, at + 1)) {
        if (advance(rest.left(at)) > rules.width) break;
        fits = at;
    }
    if (fits > 0) return fits;
    if (rules.long_words == LongWords::keep) {
        const qsizetype word_end = rest.indexOf(blank, 1);
        return word_end > 0 ? word_end : rest.size();
    }
    qsizetype cut = rest.size();  // at least one character, where even that does not fit
    while (cut > 1 && advance(rest.left(cut)) > rules.width) --cut;
    return cut;
}

qsizetype first_non_blank(const QString& text, qsizetype from) {
    while (from < text.size() && text[from] == blank) ++from;
    return from;
}

}  // namespace

QStringList wrap_words(const QString& text, const Advance& advance, const WrapRules& rules) {
    QStringList out;
    if (text.isEmpty()) return out;
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QString rest = paragraphs[p];
        bool left_over = true;  // false when the last break ate all that was left
        for (;;) {
            if (rules.max_lines > 0 && out.size() == rules.max_lines - 1) {
                const QStringList later = paragraphs.mid(p + 1);
                if (!later.isEmpty()) rest += blank + later.join(blank);
                out << rest;
                return out;
            }
            if (advance(rest) <= rules.width) break;
            const qsizetype end = line_end(rest, advance, rules);
            if (end >= rest.size()) break;
            out << rest.left(end);
            rest = rest.mid(first_non_blank(rest, end));
            left_over = !rest.isEmpty();
            if (!left_over) break;
        }
        if (left_over) out << rest;
    }
    return out;
}

}  // namespace gui
