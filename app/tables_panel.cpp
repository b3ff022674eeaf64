/*
 * Shows what a look at the database's tables found after a connection test that did not pass, and
 * creates the tables on request. Both jobs run off the GUI thread through setup_work() and return
 * a setup::Tables to show_tables(), which decides what is visible. follow() must come before
 * create(), which reuses the `initial_` stored there. `busy_` counts the jobs whose results are
 * still to come and is touched on the GUI thread alone.
 */
#include "app/tables_panel.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/off_gui.h"

namespace gui {

TablesPanel::TablesPanel(std::function<setup::Values()> values, std::function<void()> created,
                         QWidget* parent)
    : QWidget(parent), values_(std::move(values)), created_(std::move(created)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    text_ = new QLabel;
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setStyleSheet(QStringLiteral("color: #8a5a00;"));
    create_ = new QPushButton(QStringLiteral("Create the &tables"));
    // In a dialog, a push button is otherwise an auto-default one, and Enter in a field could
    // press it and create tables.
    create_->setAutoDefault(false);
    statements_ = new QPlainTextEdit;
    statements_->setReadOnly(true);
    statements_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    statements_->setLineWrapMode(QPlainTextEdit::NoWrap);
    statements_->setFixedHeight(statements_->fontMetrics().lineSpacing() * 7);
    first_row_ = new QLabel;
    first_row_->setWordWrap(true);
    insert_ = new QLineEdit;
    insert_->setReadOnly(true);
    // The widgets were made without a parent; adding them to the layout gives them to the panel,
    // which then deletes them.
    layout->addWidget(text_);
    layout->addWidget(create_, 0, Qt::AlignLeft);
    layout->addWidget(statements_);
    layout->addWidget(first_row_);
    layout->addWidget(insert_);
    connect(create_, &QPushButton::clicked, this, [this] { create(); });
    hide();
}

void TablesPanel::follow(bool test_passed, const setup::Initial& initial) {
    initial_ = initial;
    // The flag holds for one call: the first passed test after a creation leaves the panel up, and
    // the next one hides it.
    const bool just_created = created_shown_;
    created_shown_ = false;
    if (test_passed) {
        if (!just_created) hide();  // the news of the creation stays with its first row
        return;
    }
    ++busy_;
    // values_() is called while the capture is built, so on the GUI thread; inside the body it
    // would run on the work's thread. `this` also serves as the owner: the result is dropped if
    // the panel is destroyed first, so the second lambda can use it.
    setup_work().run<setup::Tables>(
        this, [initial, values = values_()] { return setup::look_at_tables(initial, values); },
        [this](const setup::Tables& tables) {
            --busy_;
            show_tables(tables);
        });
}

void TablesPanel::create() {
    // Keeps a second press from starting another creation while this one runs.
    create_->setEnabled(false);
    text_->setText(QStringLiteral("Creating… / Criando…"));
    ++busy_;
    setup_work().run<setup::Tables>(
        this,
        [initial = initial_, values = values_()] { return setup::make_tables(initial, values); },
        [this](const setup::Tables& tables) {
            --busy_;
            create_->setEnabled(true);
            show_tables(tables);
            // Something is still on offer, so the creation does not count as done: the result
            // stays on view and `created_` is not called.
            if (tables.offer != setup::Tables::Offer::none) return;
            // Set before the callback, which may lead back to follow(), where the flag is read and
            // cleared.
            created_shown_ = true;
            if (created_) created_();
        });
}

void TablesPanel::show_tables(const setup::Tables& tables) {
    const bool anything = !tables.text.empty();
    setVisible(anything);
    text_->setText(QString::fromStdString(tables.text));
    create_->setVisible(tables.offer == setup::Tables::Offer::create);
    statements_->setPlainText(QString::fromStdString(tables.statements));
    statements_->setVisible(!tables.statements.empty());
    // The first line goes to the label and the rest to the field, from which it can be copied. For
    // "Add a row:\nINSERT…" the line feed is at 10, so the field's text starts at 11.
    const std::string insert =
        tables.first_row.substr(std::min(tables.first_row.size(), tables.first_row.find('\n') + 1));
    first_row_->setText(QString::fromStdString(tables.first_row.substr(
        0, std::min(tables.first_row.size(), tables.first_row.find('\n')))));
    insert_->setText(QString::fromStdString(insert));
    first_row_->setVisible(!tables.first_row.empty());
    insert_->setVisible(!tables.first_row.empty());
    // Called last, when visibility is settled, with the widget to bring into view: the insert
    // field if there is a first row, else the whole panel.
    if (anything && shown_)
        shown_(tables.first_row.empty() ? static_cast<QWidget*>(this) : insert_);
}

// The visible texts in layout order, one part below the other; empty when the panel is hidden.
// isVisibleTo() asks whether a part would show along with its window, so the answer holds even
// before the window itself is shown.
std::string TablesPanel::said() const {
    if (!isVisibleTo(window())) return "";
    std::string out = text_->text().toStdString();
    if (statements_->isVisibleTo(window())) out += "\n" + statements_->toPlainText().toStdString();
    if (first_row_->isVisibleTo(window()))
        out += "\n" + first_row_->text().toStdString() + "\n" + insert_->text().toStdString();
    return out;
}

}  // namespace gui
