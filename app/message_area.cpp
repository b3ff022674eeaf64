/*
 * Lays out a message, an optional line to copy and a note as one column over the window's canvas.
 * build() makes the three items once and stores them in the shared Items, so it must run before
 * show() can have an effect. show() wraps each text to the panel's width, cuts it to the rows
 * left, then places the pieces from top to bottom. text() reads back what the items hold.
 */
#include "app/message_area.h"

#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QStringList>

#include "app/window.h"
#include "app/word_wrap.h"

namespace gui::message_area {
namespace {

// Used both as a scene position and as a position in the window (msg_detail is a widget), so the
// two coordinate systems have to coincide.
const QPointF at_message{300, 250};  // where a two-line message begins
constexpr double panel_right = 596;  // the panel's text ends here
const char* const detail_style =
    "QLineEdit { border: 0px; background: #2c4f73; color: #ffffff; padding: 0px 3px; "
    "selection-background-color: #5dade2; selection-color: #10202f; }";

QFont message_font(bool bold) {
    QFont font;
    font.setFamilies({QStringLiteral("Helvetica"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(10);
    font.setBold(bold);
    return font;
}

// The lines of `text` as they fit the panel: each of its lines broken at blanks where wider.
QStringList wrapped(const std::string& text, const QFont& font) {
    // Must measure the font the text is drawn in: bold runs wider than plain, so its lines break
    // earlier. The width is 596 - 300 = 296.
    const QFontMetricsF metrics(font);
    return wrap_words(QString::fromStdString(text),
                      [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); },
                      {.width = panel_right - at_message.x(), .long_words = LongWords::keep});
}

// Keeps the first `room` lines; the last one kept ends in "…" when some were dropped.
void cut(QStringList& lines, int room) {
    if (lines.size() <= room) return;
    // A room below zero is raised to 0, since mid() takes a length of -1 as "all the rest". Five
    // lines with room 3 become the first three, the third ending in the ellipsis.
    lines = lines.mid(0, std::max(room, 0));
    if (!lines.isEmpty()) lines.back() += QStringLiteral(" …");
}

}  // namespace

void build(Items& items) {
    auto* msg_erro = items.scene->addSimpleText(QString());
    msg_erro->setBrush(QColor(Qt::white));
    msg_erro->setFont(message_font(true));
    msg_erro->setPos(at_message);
    // Above scene items left at the default height of 0.
    msg_erro->setZValue(1);
    items.msg_erro = msg_erro;

    auto* note = items.scene->addSimpleText(QString());
    note->setBrush(QColor(0xd6, 0xe4, 0xf0));
    note->setFont(message_font(false));
    note->setZValue(1);
    items.msg_note = note;

    // A widget rather than a scene item, because simple text items cannot be selected. The window
    // owns it.
    auto* detail = new QLineEdit(items.window);
    detail->setObjectName(QStringLiteral("msg_detail"));
    detail->setReadOnly(true);
    detail->setFrame(false);
    detail->setFont(message_font(false));
    detail->setStyleSheet(QString::fromLatin1(detail_style));
    detail->hide();
    items.msg_detail = detail;
}

void show(Items& items, const reasons::Message& message) {
    if (items.msg_erro == nullptr) return;
    const QFont bold = message_font(true);
    const QFont plain = message_font(false);
    const double line = QFontMetricsF(bold).lineSpacing();
    const bool has_detail = !message.detail.empty();

    QStringList main = wrapped(message.text, bold);
    // The message takes its rows first, less one kept for the detail, and the note gets what
    // remains. If max_lines were 8, a three-line message with a detail would leave the note 8 - 3
    // - 1 = 4.
    cut(main, max_lines - (has_detail ? 1 : 0));
    QStringList note = wrapped(message.note, plain);
    cut(note, max_lines - static_cast<int>(main.size()) - (has_detail ? 1 : 0));

    // With a line spacing of 16, five rows start at 250 - 3 * 16 = 202 and end at 282, just where
    // two rows from 250 end. A single row still starts at 250.
    const int rows = static_cast<int>(main.size() + note.size()) + (has_detail ? 1 : 0);
    // The bottom stays where a two-line message ends; more lines take room above.
    const double top = at_message.y() - std::max(0, rows - 2) * line;
    items.msg_erro->setText(main.join(QLatin1Char('\n')));
    items.msg_erro->setPos(at_message.x(), top);
    double y = top + static_cast<double>(main.size()) * line;
    if (items.msg_detail) {
        items.msg_detail->setText(QString::fromStdString(message.detail));
        // The field is one row high and does not wrap, so the tooltip carries the text that does
        // not fit.
        items.msg_detail->setToolTip(QString::fromStdString(message.detail));
        items.msg_detail->setCursorPosition(0);
        // Sits one pixel below its row; the note moves down by the same pixel when a detail shows.
        items.msg_detail->setGeometry(static_cast<int>(at_message.x()), static_cast<int>(y) + 1,
                                      static_cast<int>(panel_right - at_message.x()),
                                      static_cast<int>(line));
        items.msg_detail->setVisible(has_detail);
    }
    if (has_detail) y += line;
    if (items.msg_note != nullptr) {
        items.msg_note->setText(note.join(QLatin1Char('\n')));
        items.msg_note->setPos(at_message.x(), y + (has_detail ? 1 : 0));
    }
}

// Gives the text as laid out, with the line feeds from wrapping and any ellipsis, not the message
// passed to show().
std::string text(const Items& items) {
    QStringList parts;
    if (items.msg_erro != nullptr && !items.msg_erro->text().isEmpty()) {
        parts << items.msg_erro->text();
    }
    if (items.msg_detail && items.msg_detail->isVisibleTo(items.window) &&
        !items.msg_detail->text().isEmpty()) {
        parts << items.msg_detail->text();
    }
    if (items.msg_note != nullptr && !items.msg_note->text().isEmpty()) {
        parts << items.msg_note->text();
    }
    return parts.join(QLatin1Char('\n')).toStdString();
}

}  // namespace gui::message_area
