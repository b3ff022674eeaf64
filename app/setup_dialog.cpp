/*
 * Shows the settings as a form, tests what is typed and writes it to the settings file. The
 * constructor makes one line edit for each entry of setup::fields() and registers it in fields_;
 * from then on values() carries the typed text to the tests, to save() and to the tables and
 * e-mail panels. A test goes through setup_work() with copies of initial_ and values(), and its
 * outcome appears under the button that started it. save() closes the dialog only when neither
 * setup::save() nor the e-mail panel reports a problem, and run_setup() then returns the saved
 * settings.
 */
#include "app/setup_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/email_panel.h"
#include "app/first_paint.h"
#include "app/key_panel.h"
#include "app/off_gui.h"
#include "app/tables_panel.h"

namespace gui {
namespace {

using setup::Field;

// The tallest the dialog starts: a 768-pixel screen less a panel and a title bar.
constexpr int kMostHeight = 660;
constexpr int kScreenMargin = 60;

const char* const kHintStyle = "color: #5f6b76;";
const char* const kPassStyle = "color: #1e7b34; font-weight: bold;";
const char* const kFailStyle = "color: #b3261e; font-weight: bold;";
const char* const kNoticeStyle =
    "QLabel { background: #fff4d6; border: 1px solid #e0b84c; padding: 6px; }";

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// A key file inside the working directory is named relative to it, as the samples are.
QString chosen_path(const QString& chosen) {
    const std::filesystem::path path = chosen.toStdString();
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    if (ec) return chosen;
    const std::filesystem::path relative = path.lexically_relative(here);
    if (relative.empty() || *relative.begin() == "..") return chosen;
    return qt(relative.string());
}

}  // namespace

// initial_ is computed from file_, so the class has to declare file_ before it: members are
// initialised in the order of their declaration, whatever the order written here.
SetupDialog::SetupDialog(std::filesystem::path file, QWidget* parent)
    : QDialog(parent),
      file_(std::move(file)),
      initial_(
          setup::initial(file_, tarvik::process_environment(), tarvik::tarvik_variable_names())) {
    setWindowTitle(QString::fromLatin1(setup_title));
    setWindowIcon(
        QIcon::fromTheme(QStringLiteral("tarvik-iot"), QIcon(QStringLiteral(":/tarvik-iot.svg"))));
    setSizeGripEnabled(true);
    setMinimumWidth(640);
    auto* outer = new QVBoxLayout(this);
    // The form scrolls; what is below it (a problem with Save, the buttons) always shows.
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea;
    // The form takes the width of the viewport, so long hints and results wrap or shrink instead
    // of needing the horizontal bar that is switched off below.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(form);
    outer->addWidget(scroll_, 1);

    notice_ = new QLabel(qt(initial_.notice));
    notice_->setWordWrap(true);
    notice_->setStyleSheet(QString::fromLatin1(kNoticeStyle));
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->setVisible(!initial_.notice.empty());
    layout->addWidget(notice_);

    // Builds one titled box with the fields of one setting group and returns the layout inside it,
    // so that the caller can put buttons, results and panels under the grid. It also fills fields_
    // through add_field(), so code that looks up a field must come after the call for its group.
    const auto group = [&](const char* title, tarvik::SettingGroup shown) {
        auto* box = new QGroupBox(QString::fromUtf8(title));
        auto* inside = new QVBoxLayout(box);
        auto* grid = new QGridLayout;
        grid->setColumnStretch(1, 1);
        inside->addLayout(grid);
        int row = 0;
        for (const Field& f : setup::fields()) {
            if (f.group == shown) add_field(grid, row, f);
        }
        layout->addWidget(box);
        return inside;
    };

    QVBoxLayout* database = group("Database / Banco de dados", tarvik::SettingGroup::database);
    more_ = new QToolButton;
    more_->setText(QStringLiteral("Mo&re"));
    more_->setCheckable(true);
    more_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more_->setArrowType(Qt::RightArrow);
    more_->setAutoRaise(true);
    database->addWidget(more_);
    more_panel_ = new QWidget;
    auto* more_grid = new QGridLayout(more_panel_);
    more_grid->setContentsMargins(0, 0, 0, 0);
    more_grid->setColumnStretch(1, 1);
    int more_row = 0;
    // These fields sit in a panel that can be folded away, but they are registered like the
    // others: values() reads them even while the panel is hidden.
    for (const Field& f : setup::fields()) {
        if (f.group == tarvik::SettingGroup::database_more) add_field(more_grid, more_row, f);
    }
    database->addWidget(more_panel_);
    connect(more_, &QToolButton::toggled, this, [this](bool open) {
        more_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        more_panel_->setVisible(open);
    });
    // The panel starts open when one of its fields already has a value, so that a setting in force
    // is not hidden from the user.
    const bool more_given =
        std::any_of(setup::fields().begin(), setup::fields().end(), [&](const Field& f) {
            return f.group == tarvik::SettingGroup::database_more &&
                   !initial_.values.at(f.key).empty();
        });
    // Set directly and not left to the toggled handler: setChecked(false) on a button that is
    // already unchecked emits no signal, and the panel would stay visible.
    more_panel_->setVisible(more_given);
    more_->setChecked(more_given);
    test_database_ = new QPushButton(QStringLiteral("Test &database"));
    database->addWidget(test_database_, 0, Qt::AlignLeft);
    database_result_ = add_result(database);
    // The panel gets a way to read the fields, not a copy, so it sees what is typed at the moment
    // it asks. Its second callback presses the test button itself: click() does nothing while
    // run_test() has the button disabled, so it cannot start a second database test.
    tables_ = new TablesPanel([this] { return values(); }, [this] { test_database_->click(); });
    database->addWidget(tables_);
    tables_->on_result([this](QWidget* shown) { bring_into_view(shown); });

    QVBoxLayout* sheet =
        group("Account sheet / Planilha de contas", tarvik::SettingGroup::account_sheet);
    // The line edit exists only once the account sheet group above has been built; at() would
    // throw if this came earlier.
    key_panel_ = new KeyPanel(fields_.at("service_account_key"));
    sheet->addWidget(key_panel_);
    test_sheet_ = new QPushButton(QStringLiteral("Test &account sheet"));
    sheet->addWidget(test_sheet_, 0, Qt::AlignLeft);
    sheet_result_ = add_result(sheet);

    QVBoxLayout* optional = group("Optional / Opcional", tarvik::SettingGroup::optional);
    add_email_login(optional);

    save_problem_ = new QLabel;
    save_problem_->setWordWrap(true);
    save_problem_->setStyleSheet(QString::fromLatin1(kFailStyle));
    save_problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    save_problem_->hide();
    // Takes up spare height at the bottom, so the groups stay together at the top of a tall
    // window.
    layout->addStretch(1);
    outer->addWidget(save_problem_);

    auto* buttons = new QDialogButtonBox;
    save_ = buttons->addButton(QStringLiteral("Sa&ve"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    outer->addWidget(buttons);

    // One column of labels across the groups.
    int label_width = 0;
    // Only field labels have a buddy, so hints, results and notices do not widen the column. Each
    // grid then gets the widest label as its minimum: with labels of 80 and 120 pixels both
    // columns start at 120. This has to follow the last add_field().
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (label->buddy() != nullptr)
            label_width = std::max(label_width, label->sizeHint().width());
    }
    for (QGridLayout* grid : findChildren<QGridLayout*>())
        grid->setColumnMinimumWidth(0, label_width);

    connect(test_database_, &QPushButton::clicked, this,
            [this] { run_test(test_database_, database_result_, setup::test_database); });
    connect(test_sheet_, &QPushButton::clicked, this,
            [this] { run_test(test_sheet_, sheet_result_, setup::test_account_sheet); });
    // Save is connected to save() and not to accept(), because a refused save must leave the
    // dialog open with its problem shown.
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // Both calls come last: the first changes only the buttons that exist by now, and the second
    // measures the finished form.
    make_save_the_default();
    fit_the_screen();
}

// Adds the e-mail panel, which reads the fields through a callback as the tables panel does and
// scrolls to its own results.
void SetupDialog::add_email_login(QVBoxLayout* box) {
    // email.txt is read from the working directory, as settings.toml beside it.
    email_ = new EmailPanel(
        file_.parent_path() / "email.txt", [this] { return values(); }, initial_);
    box->addWidget(email_);
    email_->on_result([this](QWidget* shown) { bring_into_view(shown); });
}

void SetupDialog::make_save_the_default() {
    // Return and keypad Enter in any field press Save: no other button takes the default while
    // it has the focus (Space still presses it).
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    save_->setAutoDefault(true);
    save_->setDefault(true);
}

void SetupDialog::fit_the_screen() {
    // As tall as the form wants, up to a laptop's screen with a desktop's panel and title bar;
    // the form scrolls beyond that and later results never make the dialog taller.
    const QWidget* form = scroll_->widget();
    // The height of everything around the scroll area, found as a difference of size hints. If the
    // dialog asks for 400 and the scroll area for 300, chrome is 100; a form of 700 then wants 800
    // and is held to kMostHeight, or to 540 on a screen with 600 pixels available.
    const int chrome = sizeHint().height() - scroll_->sizeHint().height();
    int most = kMostHeight;
    if (const QScreen* screen = this->screen())
        most = std::min(most, screen->availableGeometry().height() - kScreenMargin);
    const int wanted = form->sizeHint().height() + chrome;
    // Room for the vertical bar is counted from the start, since its appearance would otherwise
    // narrow the form and there is no horizontal scrolling to reach what is cut off.
    const int width =
        std::max(minimumWidth(),
                 form->sizeHint().width() + scroll_->verticalScrollBar()->sizeHint().width() +
                     layout()->contentsMargins().left() + layout()->contentsMargins().right());
    resize(width, std::min(wanted, most));
}

// Puts one setting into two grid rows, label and edit above and the hint below, and moves `row` on
// by two for the next call. The entry in fields_ is what makes values() and field() see the edit.
void SetupDialog::add_field(QGridLayout* grid, int& row, const Field& f) {
    auto* edit = new QLineEdit(qt(initial_.values.at(f.key)));
    auto* label = new QLabel(QString::fromUtf8(f.label));
    label->setBuddy(edit);
    if (f.kind == Field::Kind::secret) edit->setEchoMode(QLineEdit::Password);
    if (f.kind == Field::Kind::port) edit->setMaximumWidth(90);
    std::string hint = f.hint;
    // A value from the environment is shown but cannot be edited, and the hint names the variable
    // that supplies it. Disabling the edit also keeps the file chooser from being added further
    // down.
    if (std::find(initial_.from_environment.begin(), initial_.from_environment.end(), f.key) !=
        initial_.from_environment.end()) {
        hint = "Given by " + tarvik::setting_variable(f.key) + ": not written to the file";
        edit->setReadOnly(true);
        edit->setEnabled(false);
    }
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    if (f.kind == Field::Kind::file && edit->isEnabled()) {
        auto* choose = new QPushButton(QStringLiteral("Choose…"));
        // A mouse click on the chooser does not take the focus, but the button can still be
        // reached with Tab.
        choose->setFocusPolicy(Qt::TabFocus);
        grid->addWidget(choose, row, 2);
        // The '&' marks a shortcut letter in a label and would be plain text in a window title:
        // "Database CA &file" becomes "Database CA file".
        const QString title = QString::fromUtf8(f.label).remove(QLatin1Char('&'));
        const QString filter = QString::fromUtf8(f.files) + QStringLiteral(";;All files (*)");
        connect(choose, &QPushButton::clicked, this, [this, edit, title, filter] {
            const QString chosen =
                QFileDialog::getOpenFileName(this, title, chooser_folder(edit->text()), filter);
            // An empty name means the chooser was cancelled, so the field keeps its text.
            if (!chosen.isEmpty()) edit->setText(chosen_path(chosen));
        });
    }
    auto* hint_label = new QLabel(qt(hint));
    hint_label->setStyleSheet(QString::fromLatin1(kHintStyle));
    QFont small = hint_label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    hint_label->setFont(small);
    grid->addWidget(hint_label, row + 1, 1, 1, 2);
    fields_[f.key] = edit;
    row += 2;
}

// Makes the pair of widgets for a test's outcome, hidden until run_test() or show_outcome() needs
// them. Result holds pointers, so a copy passed by value still refers to the same two widgets.
SetupDialog::Result SetupDialog::add_result(QVBoxLayout* box) {
    Result result{new QLabel, new QLineEdit};
    result.text->setWordWrap(true);
    result.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result.detail->setReadOnly(true);
    result.text->hide();
    result.detail->hide();
    box->addWidget(result.text);
    box->addWidget(result.detail);
    return result;
}

// Starts a test and leaves its button disabled until the outcome arrives, so the same button
// cannot start it twice. The database and sheet tests can overlap, which is why tests_ is a count
// and not a flag.
void SetupDialog::run_test(
    QPushButton* button, Result result,
    std::function<setup::Outcome(const setup::Initial&, const setup::Values&)> test) {
    button->setEnabled(false);
    result.text->setStyleSheet(QString());
    result.text->setText(QStringLiteral("Testing… / Testando…"));
    result.text->show();
    result.detail->hide();
    ++tests_;
    // The field texts are read here, before the work starts, so the first callback uses copies and
    // touches no widget. The second one changes widgets and therefore belongs on the GUI thread.
    setup_work().run<setup::Outcome>(
        this,
        [test = std::move(test), initial = initial_, values = values()] {
            return test(initial, values);
        },
        [this, button, result](const setup::Outcome& outcome) {
            --tests_;
            button->setEnabled(true);
            show_outcome(result, outcome);
            after_test(button, outcome);
            // The detail line lies below the text, so when it is shown it is the one to scroll to.
            // The cast gives both branches a common pointer type.
            bring_into_view(result.detail->isVisibleTo(this) ? static_cast<QWidget*>(result.detail)
                                                             : result.text);
        });
}

// Only the database test concerns the tables panel, which is told of failures as well as
// successes; the sheet test passes through here without effect.
void SetupDialog::after_test(QPushButton* button, const setup::Outcome& outcome) {
    if (button == test_database_) tables_->follow(outcome.ok, initial_);
}

void SetupDialog::bring_into_view(QWidget* widget) {
    // Once the layouts, one level at a time, have given what just appeared its place: now, and
    // again a moment later for a text that grew by several lines.
    const auto scroll = [this, target = QPointer<QWidget>(widget)] {
        // The widget may be deleted before the second timer fires; the QPointer is then null and
        // nothing scrolls. The timers have the dialog as context, so they do not fire after it is
        // gone.
        if (target) scroll_->ensureWidgetVisible(target, 0, 8);
    };
    QTimer::singleShot(0, this, scroll);
    QTimer::singleShot(150, this, scroll);
}

void SetupDialog::show_outcome(Result result, const setup::Outcome& outcome) {
    result.text->setStyleSheet(QString::fromLatin1(outcome.ok ? kPassStyle : kFailStyle));
    result.text->setText(qt(outcome.message.text));
    result.text->show();
    result.detail->setText(qt(outcome.message.detail));
    // setText() leaves the cursor at the end, which would show only the tail of a long line of
    // commands; this shows its beginning.
    result.detail->setCursorPosition(0);
    result.detail->setVisible(!outcome.message.detail.empty());
}

// Takes the text of every registered field exactly as typed, disabled ones included, as UTF-8.
// Blanks are not trimmed at this point.
setup::Values SetupDialog::values() const {
    setup::Values out;
    for (const auto& [key, edit] : fields_) out[key] = edit->text().toStdString();
    return out;
}

// Runs in a fixed order: check that email.txt can take the login, write the settings, then write
// email.txt. A problem at any step is shown and ends the attempt with the dialog still open.
void SetupDialog::save() {
    // email.txt is checked first: a file that cannot take the login keeps both files as they are.
    if (const std::string problem = email_->check(); !problem.empty()) {
        save_problem_->setText(qt(problem));
        save_problem_->show();
        return;
    }
    setup::Saved saved = setup::save(file_, initial_, values(), tarvik::process_environment(),
                                     tarvik::tarvik_variable_names());
    if (!saved.ok) {
        save_problem_->setText(qt(saved.problem));
        save_problem_->show();
        return;
    }
    saved_ = std::move(saved.settings);
    // The settings file is already written at this point, so the message says so before it gives
    // the e-mail problem.
    if (const std::string problem = email_->write(); !problem.empty()) {
        save_problem_->setText(qt("Settings saved in " + file_.string() + "; " + problem));
        save_problem_->show();
        return;
    }
    accept();
}

// Gives null for a key that has no field, so a caller has to check before using the result.
QLineEdit* SetupDialog::field(const std::string& key) const {
    const auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

namespace {

// Joins the visible parts, so "A" with detail "B" gives "A\nB" and a hidden pair gives "".
// isVisibleTo() asks whether a widget would show along with its window, so this also works before
// the dialog is on screen.
std::string shown(const QLabel* text, const QLineEdit* detail) {
    std::string out = text->isVisibleTo(text->window()) ? text->text().toStdString() : "";
    if (detail->isVisibleTo(detail->window())) out += "\n" + detail->text().toStdString();
    return out;
}

}  // namespace

std::string SetupDialog::database_result() const {
    return shown(database_result_.text, database_result_.detail);
}

std::string SetupDialog::sheet_result() const {
    return shown(sheet_result_.text, sheet_result_.detail);
}

std::string SetupDialog::notice() const {
    return notice_->isVisibleTo(this) ? notice_->text().toStdString() : "";
}

std::string SetupDialog::save_problem() const {
    return save_problem_->isVisibleTo(this) ? save_problem_->text().toStdString() : "";
}

// The panels run work of their own that tests_ does not count, so they are asked as well.
bool SetupDialog::testing() const {
    return tests_ > 0 || tables_->busy() || email_->busy();
}

// Blocks in the dialog's own event loop until it closes. Cancel, or closing the window, gives
// nullopt; settings come back only after an accepted save.
std::optional<tarvik::Settings> run_setup(const std::filesystem::path& file,
                                          std::function<void()> on_first_paint) {
    SetupDialog dialog(file);
    if (on_first_paint) {
        // The buttons are drawn last: their first paint is the dialog's.
        QPushButton* save = dialog.save_button();
        // The filter is a child of the button it watches, so it is deleted together with the
        // dialog.
        save->installEventFilter(new FirstPaint(save, std::move(on_first_paint)));
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.saved();
}

// Asks the program-wide counter and not a dialog, so it can still be true after run_setup() has
// returned while a test thread finishes.
bool setup_tests_running() {
    return setup_work().busy();
}

}  // namespace gui
