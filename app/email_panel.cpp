/*
 * Builds the part of the setup dialog that edits the e-mail login, tries it out and hands it over
 * for saving. The constructor reads the file once into read_, which fills the fields and later
 * serves as the baseline for deciding whether anything changed. A press of the button copies the
 * fields and passes them to a worker, whose outcome comes back to fill the labels below it. Saving
 * is driven from outside through check() and write(), which take the fields as they stand then,
 * whether or not a test was run.
 */
#include "app/email_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/off_gui.h"

namespace gui {
namespace {

const char* const kHintStyle = "color: #5f6b76;";
const char* const kPassStyle = "color: #1e7b34; font-weight: bold;";
const char* const kFailStyle = "color: #b3261e; font-weight: bold;";

// Made without a parent: the layout it is added to gives it one, and that parent then deletes it.
QLabel* hint(const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text));
    label->setStyleSheet(QString::fromLatin1(kHintStyle));
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    label->setFont(small);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// file_ is declared before read_, so it is already set when the account is read from it. The
// parameter `file` has been moved from by then and must not be used in its place.
EmailPanel::EmailPanel(std::filesystem::path file, std::function<setup::Values()> values,
                       const setup::Initial& initial, QWidget* parent)
    : QWidget(parent),
      file_(std::move(file)),
      values_(std::move(values)),
      initial_(initial),
      read_(setup::read_email_account(file_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    login_ = new QLineEdit(QString::fromStdString(read_.login));
    password_ = new QLineEdit(QString::fromStdString(read_.password));
    password_->setEchoMode(QLineEdit::Password);
    auto* login_label = new QLabel(QStringLiteral("Sender / SMTP &login"));
    // The buddy makes the & shortcut work: Alt+L moves the focus to the login field, Alt+O to the
    // password.
    login_label->setBuddy(login_);
    auto* password_label = new QLabel(QStringLiteral("SMTP passw&ord"));
    password_label->setBuddy(password_);
    grid->addWidget(login_label, 0, 0);
    grid->addWidget(login_, 0, 1);
    grid->addWidget(hint("The address e-mails are sent from, also the login at the SMTP server; "
                         "kept in email.txt"),
                    1, 1);
    grid->addWidget(password_label, 2, 0);
    grid->addWidget(password_, 2, 1);
    grid->addWidget(hint("Its password (an app password where the provider asks for one); kept "
                         "in email.txt, readable only by you"),
                    3, 1);

    note_ = new QLabel(QString::fromStdString(
        read_.problem.empty() ? ""
                              : read_.problem + "; the e-mail login is not written until "
                                                "email.txt can be read"));
    note_->setWordWrap(true);
    note_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    note_->setStyleSheet(QString::fromLatin1(kFailStyle));
    note_->setVisible(!read_.problem.empty());
    layout->addWidget(note_);

    test_ = new QPushButton(QStringLiteral("Test e-ma&il server"));
    // Push buttons in a dialog are auto-default, so without this Enter in a field could start a
    // test.
    test_->setAutoDefault(false);
    layout->addWidget(test_, 0, Qt::AlignLeft);
    result_ = new QLabel;
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_ = new QLineEdit;
    detail_->setReadOnly(true);
    // Hidden explicitly, so that showing the dialog does not show them while they are empty.
    result_->hide();
    detail_->hide();
    layout->addWidget(result_);
    layout->addWidget(detail_);
    connect(test_, &QPushButton::clicked, this, [this] { run_test(); });
}

void EmailPanel::run_test() {
    test_->setEnabled(false);
    result_->setStyleSheet(QString());
    result_->setText(QStringLiteral("Testing… / Testando…"));
    result_->show();
    detail_->hide();
    ++busy_;
    // The captures are evaluated here, before the work starts, so the worker holds its own copies
    // and never reads a widget. Later typing does not alter a running test.
    setup_work().run<setup::Outcome>(
        this,
        [initial = initial_, values = values_(), login = login_->text().trimmed().toStdString(),
         password = password_->text().toStdString()] {
            return setup::test_email_server(initial, values, login, password);
        },
        [this](const setup::Outcome& outcome) {
            --busy_;
            test_->setEnabled(true);
            result_->setStyleSheet(QString::fromLatin1(outcome.ok ? kPassStyle : kFailStyle));
            result_->setText(QString::fromStdString(outcome.message.text));
            detail_->setText(QString::fromStdString(outcome.message.detail));
            // setText() leaves the cursor at the end, which would show only the tail of a long
            // line.
            detail_->setCursorPosition(0);
            detail_->setVisible(!outcome.message.detail.empty());
            if (shown_)
                shown_(detail_->isVisibleTo(this) ? static_cast<QWidget*>(detail_) : result_);
        });
}

// Asks about visibility relative to the window, so it also answers before the dialog is on screen.
// During a test it returns the "Testing…" text.
std::string EmailPanel::result() const {
    std::string out = result_->isVisibleTo(window()) ? result_->text().toStdString() : "";
    if (detail_->isVisibleTo(window())) out += "\n" + detail_->text().toStdString();
    return out;
}

std::string EmailPanel::file_note() const {
    return note_->isVisibleTo(window()) ? note_->text().toStdString() : "";
}

// The login is compared without surrounding spaces, the password exactly: one added space in the
// password counts as a change. read_ keeps its first values, even after write().
bool EmailPanel::changed() const {
    return login_->text().trimmed().toStdString() != read_.login ||
           password_->text().toStdString() != read_.password;
}

// Untouched fields pass without a look at the file, so an unreadable file does not by itself hold
// up a save.
std::string EmailPanel::check() const {
    if (!changed()) return "";
    return setup::check_email_account(file_, login_->text().trimmed().toStdString(),
                                      password_->text().toStdString());
}

std::string EmailPanel::write() const {
    if (!changed()) return "";
    return setup::write_email_account(file_, login_->text().trimmed().toStdString(),
                                      password_->text().toStdString());
}

}  // namespace gui
