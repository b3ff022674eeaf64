/*
 * Draws the relay's state as a light, a two-language headline and a table of labelled values.
 * follow() takes a shared board and starts a timer; each tick copies a snapshot into `shown_` and
 * asks for a repaint. Painting reads that copy alone, so a repaint between two ticks shows the
 * same figures. For each paint the headline and rows are worked out anew, and every value is cut
 * or wrapped to the width left beside its label.
 */
#include "app/status_panel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <cmath>

#include "app/word_wrap.h"
#include "device/Serial_Func.h"

namespace gui {
namespace {

const QColor ink(0x1d, 0x2b, 0x3a);
const QColor muted(0x5d, 0x6d, 0x7e);
const QColor green(0x27, 0xae, 0x60);
const QColor amber(0xe6, 0x8a, 0x00);
const QColor red(0xc0, 0x39, 0x2b);

// Values start at x = `label_width`. The other two are text baselines: rows of one line stand at y
// = 62, 81, 100 and so on.
constexpr int label_width = 104;
constexpr int first_row = 62;
constexpr int row_height = 19;

// Sized in pixels, not points, because the panel places its text at fixed pixel coordinates; a
// size that followed the screen's resolution could run over them.
QFont panel_font(int pixels, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Helvetica"),
                   QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QColor light_color(relay::Light light) {
    switch (light) {
        case relay::Light::green:
            return green;
        case relay::Light::amber:
            return amber;
        case relay::Light::red:
            return red;
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return muted;
}

struct Headline {
    QString portuguese;
    QString english;
};

// Green and red are settled by the light alone. Amber goes through the tests below in order and
// the first that holds gives the text, so a lost board hides a database failure, and that hides a
// map problem.
Headline headline(const relay::StatusSnapshot& s) {
    // Whole seconds, rounded down: 12.9 reads as 12.
    const int quiet = static_cast<int>(std::floor(s.seconds_since_cycle));
    switch (s.light) {
        case relay::Light::green:
            return {QStringLiteral("Em execução"), QStringLiteral("Relay running")};
        case relay::Light::red:
            return {QStringLiteral("Sem ciclos há %1 s").arg(quiet),
                    QStringLiteral("No cycle completed for %1 s").arg(quiet)};
        case relay::Light::amber:
            break;
    }
    if (!s.board_connected && !s.waiting_for.empty()) {
        return {QStringLiteral("Aguardando a placa…"), QStringLiteral("Waiting for the board…")};
    }
    if (!s.board_connected) {
        return {QStringLiteral("Reconectando a placa…"),
                QStringLiteral("Reconnecting to the board…")};
    }
    if (!s.database_ok) {
        return {QStringLiteral("Tentando o banco de dados…"),
                QStringLiteral("Retrying the database…")};
    }
    if (!s.map_problem.empty()) {
        return {QStringLiteral("Par não enviado: veja o mapa"),
                QStringLiteral("Pair not sent: see the map")};
    }
    // Amber with none of the causes above.
    return {QStringLiteral("Iniciando…"), QStringLiteral("Starting…")};
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QString device(const std::string& port_text) {
    return text(Serial_Func::device_of(port_text));
}

// One line of the table. board_row() and rows() fill it by position, so a field added or moved
// here changes what their braces mean; new fields belong at the end, with a default.
struct Row {
    QString label;
    QString value;
    QColor color = ink;
    // Applies to one-line values; a wrapped value is always cut at its right end.
    Qt::TextElideMode elide = Qt::ElideRight;
    int lines = 1;  // more than one: the value wraps onto that many lines at most
};

// The last part of a path: the name that udev gives a board, without its folder.
QString base_name(const std::string& path) {
    // Without a slash, find_last_of() gives npos, and npos + 1 wraps to 0, so the whole text is
    // kept. "/dev/serial/by-id/usb-X" gives "usb-X".
    return text(path.substr(path.find_last_of('/') + 1));
}

// Cut in the middle when too long, so that both the state in front and the end of the device's
// name stay readable.
Row board_row(const relay::StatusSnapshot& s) {
    const QString label = QStringLiteral("Placa / Board");
    // The node the snapshot names comes first; the device in the port text stands in while there
    // is none.
    const QString where = s.board_node.empty() ? device(s.port) : text(s.board_node);
    if (s.board_connected) return {label, QStringLiteral("ok · ") + where, ink, Qt::ElideMiddle};
    if (!s.waiting_for.empty()) {
        return {label, QStringLiteral("aguardando / waiting · ") + base_name(s.waiting_for), amber,
                Qt::ElideMiddle};
    }
    return {label, QStringLiteral("sem sinal / lost · ") + where, amber, Qt::ElideMiddle};
}

// The order here is the order on the panel. paintEvent() stops when the height runs out, so the
// last rows are the first to be lost.
std::vector<Row> rows(const relay::StatusSnapshot& s) {
    std::vector<Row> out;
    out.push_back(board_row(s));
    // An error may take three lines, a plain "ok" just one.
    out.push_back({QStringLiteral("Banco / Database"),
                   s.database_ok ? QStringLiteral("ok") : text(s.database_error),
                   s.database_ok ? ink : amber, Qt::ElideRight, s.database_ok ? 1 : 3});
    if (!s.map_problem.empty()) {
        out.push_back(
            {QStringLiteral("Mapa / Map"), text(s.map_problem), amber, Qt::ElideRight, 3});
    }
    const QString none = QStringLiteral("—");
    out.push_back({QStringLiteral("Enviado / Sent"), s.any_cycle ? text(s.last_command) : none});
    QString reply = none;
    // A dash means that no cycle has run yet; an empty reply after a cycle has its own text, so
    // the two cases can be told apart.
    if (s.any_cycle) {
        reply = s.last_reply.empty()
                    ? QStringLiteral("(nada / none)")
                    : text(s.last_reply) + QStringLiteral("  → ") + text(s.reply_column);
    }
    out.push_back({QStringLiteral("Resposta / Reply"), reply});
    out.push_back(
        {QStringLiteral("Ciclos / Cycles"), QStringLiteral("%1 / min").arg(s.cycles_last_minute)});
    // One arg() call fills both %1 places: 3.24 gives "há 3.2 s / 3.2 s ago".
    out.push_back({QStringLiteral("Último / Last"),
                   s.any_cycle
                       ? QStringLiteral("há %1 s / %1 s ago").arg(s.seconds_since_cycle, 0, 'f', 1)
                       : none});
    if (!s.email.empty()) out.push_back({QStringLiteral("E-mail"), text(s.email)});
    if (!s.shared_name.empty()) {
        out.push_back({QStringLiteral("Aviso / Note"),
                       QStringLiteral("2 placas / boards: ") + base_name(s.shared_name), amber,
                       Qt::ElideMiddle});
    }
    return out;
}

// The value as it fits `width`: whole lines broken at blanks (or anywhere in a word wider than
// the line), `lines` at most, the last cut with "…" when the rest does not fit.
QStringList fitted(const Row& row, const QFontMetrics& metrics, int width) {
    if (row.lines <= 1) return {metrics.elidedText(row.value, row.elide, width)};
    QStringList out = wrap_words(
        row.value, [&metrics](const QString& piece) { return metrics.horizontalAdvance(piece); },
        {.width = static_cast<double>(width),
         .long_words = LongWords::cut,
         .max_lines = row.lines});
    // elidedText() returns a line that already fits unchanged. The test for an empty list is
    // needed because back() must not be called on one.
    if (!out.isEmpty()) out.back() = metrics.elidedText(out.back(), Qt::ElideRight, width);
    return out;
}

}  // namespace

// The timer is set up but not started; follow() does that once there is a board to read.
StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("status"));
    timer_.setInterval(refresh_ms);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
}

// A null board stops the polling but leaves `shown_` as it was, so the panel would still paint the
// last snapshot if shown. The shared pointer keeps the board alive for as long as it is read here.
void StatusPanel::follow(std::shared_ptr<const relay::StatusBoard> board) {
    board_ = std::move(board);
    if (!board_) {
        timer_.stop();
        return;
    }
    // Read at once, or the panel would show old values until the first tick.
    refresh();
    timer_.start();
}

void StatusPanel::refresh() {
    if (!board_) return;
    shown_ = board_->snapshot();
    // The failures in full, for a pointer that rests on the panel.
    QStringList details;
    if (!shown_.database_ok)
        details << QStringLiteral("Banco / Database: ") + text(shown_.database_error);
    if (!shown_.map_problem.empty())
        details << QStringLiteral("Mapa / Map: ") + text(shown_.map_problem);
    // With no failure the joined text is empty, which removes the tooltip of an earlier one.
    setToolTip(details.join(QLatin1Char('\n')));
    update();
}

void StatusPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Headline head = headline(shown_);

    p.setPen(Qt::NoPen);
    p.setBrush(light_color(shown_.light));
    // Centre x 13 and radius 7 put the light's left edge at 6, in line with the row labels.
    p.drawEllipse(QPointF(13, 17), 7, 7);
    p.setFont(panel_font(16, true));
    p.setPen(ink);
    p.drawText(QPointF(30, 23), head.portuguese);
    p.setFont(panel_font(12));
    p.setPen(muted);
    p.drawText(QPointF(30, 41), head.english);

    const QFont label_font = panel_font(11);
    const QFont value_font = panel_font(12);
    // Must be the metrics of the font the values are drawn in, or the cuts and wraps would miss
    // the real width.
    const QFontMetrics value_metrics(value_font);
    // The 4 is a margin at the right: a panel 270 wide leaves 270 - 104 - 4 = 162 pixels for a
    // value.
    const int value_width = width() - label_width - 4;
    int y = first_row;
    for (const Row& row : rows(shown_)) {
        // At a height of 214 the limit is 210: the eighth one-line row, at 62 + 7 * 19 = 195, is
        // drawn, and a ninth at 214 is not. Wrapped values use up the room sooner.
        if (y > height() - 4) break;  // what does not fit is in the tooltip
        p.setFont(label_font);
        p.setPen(muted);
        p.drawText(QPointF(6, y), row.label);
        p.setFont(value_font);
        p.setPen(row.color);
        const QStringList lines = fitted(row, value_metrics, value_width);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Only the lines after the first move y here, so the next row starts `row_height`
            // below the last line drawn, however many there were.
            if (i > 0) y += value_metrics.lineSpacing();
            p.drawText(QPointF(label_width, y), lines[i]);
        }
        y += row_height;
    }
}

}  // namespace gui
