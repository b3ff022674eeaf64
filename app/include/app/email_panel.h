// The e-mail login in the setup dialog's optional part: the SMTP login (also the e-mails' sender)
// and its password, read from and saved into email.txt (app/email_login.h), and "Test e-mail
// server", which logs in at the SMTP server of the dialog's field and sends nothing.
//
// Threads: the GUI thread; the test runs on a thread of its own (app/src/app/off_gui.h).
// Failures: none; a file that cannot be read says so in the panel, and is then not written.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <string>

#include "startup/email_login.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class EmailPanel : public QWidget {
  public:
    // `file` is email.txt; `values` gives the dialog's fields (the SMTP server) at the press.
    EmailPanel(std::filesystem::path file, std::function<setup::Values()> values,
               const setup::Initial& initial, QWidget* parent = nullptr);

    QLineEdit* login() const { return login_; }
    QLineEdit* password() const { return password_; }
    QPushButton* test_button() const { return test_; }
    // What shows under the button (its text and the line to copy, joined by a line feed), and
    // what is said about the file.
    std::string result() const;
    std::string file_note() const;
    bool busy() const { return busy_ > 0; }
    // Called with what a result just showed, for the dialog to scroll it into view.
    void on_result(std::function<void(QWidget*)> shown) { shown_ = std::move(shown); }

    // Whether Save has anything to write into email.txt, the problem that keeps it from being
    // written ("" when none), and the write itself (its problem, or "").
    bool changed() const;
    std::string check() const;
    std::string write() const;

  private:
    void run_test();

    std::filesystem::path file_;
    std::function<setup::Values()> values_;
    setup::Initial initial_;
    setup::EmailAccount read_;
    QLineEdit* login_;
    QLineEdit* password_;
    QLabel* note_;
    QPushButton* test_;
    QLabel* result_;
    QLineEdit* detail_;
    int busy_ = 0;
    std::function<void(QWidget*)> shown_;
};

}  // namespace gui
