/*
 * Shows, under the line edit that holds a key file's path, what setup::key_facts() finds in that
 * file, and offers to copy it. Each change of the field's text hides the news of an earlier copy
 * and runs follow(), which sets the other changing lines afresh from the field.
 * keep_private_copy() writes the copy's name into the field, so its result comes back through the
 * same path.
 */
#include "app/key_panel.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <filesystem>

#include "startup/setup_key.h"

namespace gui {
namespace {

const char* const kWarnStyle = "color: #8a5a00;";
const char* const kFailStyle = "color: #b3261e;";
const char* const kHintStyle = "color: #5f6b76;";

// Made without a parent: the layout it is added to hands it to the panel, which then owns it.
QLabel* line(const char* style) {
    auto* label = new QLabel;
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

}  // namespace

KeyPanel::KeyPanel(QLineEdit* field, QWidget* parent) : QWidget(parent), field_(field) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    share_ = new QLabel(QStringLiteral("Share the account sheet (Viewer) with this address:"));
    email_ = new QLineEdit;
    email_->setReadOnly(true);
    // Tab passes over the address, while a click still lets it be selected and copied.
    email_->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(share_);
    layout->addWidget(email_);

    problem_ = line(kFailStyle);
    layout->addWidget(problem_);

    auto* exposed_row = new QHBoxLayout;
    exposed_ = line(kWarnStyle);
    copy_ = new QPushButton(QStringLiteral("Keep a private cop&y"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press this
    // one and make a copy.
    copy_->setAutoDefault(false);
    exposed_row->addWidget(exposed_, 1);
    exposed_row->addWidget(copy_, 0, Qt::AlignTop);
    layout->addLayout(exposed_row);
    news_ = line(kHintStyle);
    layout->addWidget(news_);

    auto* where = new QLabel(QStringLiteral(
        "No key yet? One is made in the Google Cloud console, <a "
        "href=\"https://console.cloud.google.com/iam-admin/serviceaccounts\">Service accounts</a> "
        "→ the account → Keys → Add key → JSON (docs/account.md has the steps)."));
    where->setWordWrap(true);
    where->setOpenExternalLinks(true);
    where->setStyleSheet(QString::fromLatin1(kHintStyle));
    QFont small = where->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    where->setFont(small);
    layout->addWidget(where);

    // With `this` as context the connection ends with the panel, even if the field outlives it.
    connect(field_, &QLineEdit::textChanged, this, [this] {
        news_->hide();
        follow();
    });
    connect(copy_, &QPushButton::clicked, this, [this] { keep_private_copy(); });
    news_->hide();
    // textChanged reports only later changes; this call covers the text the field already holds.
    follow();
}

void KeyPanel::follow() {
    const setup::KeyFacts facts = setup::key_facts(field_->text().trimmed().toStdString());
    const bool known = !facts.client_email.empty();
    share_->setVisible(known);
    email_->setVisible(known);
    email_->setText(QString::fromStdString(facts.client_email));
    // setText() leaves the cursor at the end, which would scroll a long address past its
    // beginning.
    email_->setCursorPosition(0);
    problem_->setText(QString::fromStdString(facts.problem));
    // An empty field is not reported as a problem, whatever key_facts() says of it.
    problem_->setVisible(!facts.problem.empty() && !field_->text().trimmed().isEmpty());
    exposed_->setText(
        QStringLiteral("Other users of this computer can read this key file. Keep a private "
                       "copy in the program's folder (only you can read it); the setting then "
                       "names the copy."));
    // A copy ends in a new field text, so it is offered only while the field is enabled. That
    // state is read only here: disabling the field later shows at the next text change.
    exposed_->setVisible(facts.exposed && field_->isEnabled());
    copy_->setVisible(facts.exposed && field_->isEnabled());
}

void KeyPanel::keep_private_copy() {
    const setup::Copied copied = setup::private_copy(field_->text().trimmed().toStdString(),
                                                     std::filesystem::current_path());
    // On failure the field keeps its text, so the warning and the button stay for another try.
    if (!copied.ok) {
        news_->setStyleSheet(QString::fromLatin1(kFailStyle));
        news_->setText(QString::fromStdString(copied.problem));
    } else {
        field_->setText(QString::fromStdString(copied.setting));  // follows: the copy is private
        news_->setStyleSheet(QString::fromLatin1(kHintStyle));
        news_->setText(QStringLiteral("Private copy kept: ") +
                       QString::fromStdString(copied.setting) +
                       QStringLiteral(" (only you can read it); Save names it in the settings."));
    }
    // Has to follow setText() above, whose textChanged signal hides news_ before it returns.
    news_->show();
}

std::string KeyPanel::said() const {
    std::string out;
    const auto add = [&](const QWidget* shown, const QString& text) {
        // isVisibleTo() asks whether the line would show once the window does, so this also works
        // before the dialog is shown.
        if (!shown->isVisibleTo(window())) return;
        out += (out.empty() ? "" : "\n") + text.toStdString();
    };
    add(share_, share_->text());
    add(email_, email_->text());
    add(problem_, problem_->text());
    add(exposed_, exposed_->text());
    add(news_, news_->text());
    return out;
}

QString chooser_folder(const QString& current) {
    const QFileInfo file(current.trimmed());
    // Returns the file's own path, not its folder: QFileDialog opens the folder of such a path
    // with the file selected.
    if (!current.trimmed().isEmpty() && file.exists()) return file.absoluteFilePath();
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists()) return downloads;
    return QDir::homePath();
}

}  // namespace gui
