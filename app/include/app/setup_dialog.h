// The setup dialog: the settings a user must give, in a window of its own, with buttons that
// test them and a Save that writes settings.toml (and the e-mail login into email.txt).
//
// One field per setting of setup::fields() with its hint below it, current values filled in,
// secrets masked; a value a TARVIK_ variable gives is shown read-only and never written. Above
// them, why the settings cannot be used as they are (and the file's warnings). "Test database"
// and "Test account sheet" run their test (app/setup_form.h) on a thread of their own: the
// dialog stays responsive and can be closed meanwhile, and the result (what answered, or the
// reason with what mends it and a line to copy) shows under the button. Under the database's
// result, missing tables (app/tables_panel.h); under the key field, its client_email and the
// private copy (app/key_panel.h); in the optional part, the e-mail login and its test
// (app/email_panel.h). The form scrolls; Save and Cancel stay below it, and the dialog starts no
// taller than a laptop's screen allows (660 pixels at most) and does not grow with results.
// Return or keypad Enter in any field presses Save; Escape cancels. Save checks email.txt first,
// writes settings.toml (setup::save), then email.txt when the login changed, and closes the
// dialog with the settings read back; a problem keeps it open and shows above the buttons.
// Cancel and the close box change nothing.
//
// Threads: the GUI thread, after the QApplication exists. A test still at work when the dialog
// goes is let finish on its own; its result is dropped.
// Failures: none; every failure is shown in the dialog.
#pragma once

#include <QDialog>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "startup/setup_form.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace gui {

class EmailPanel;
class KeyPanel;
class TablesPanel;

inline constexpr const char* setup_title = "Tarvik.IoT setup";

class SetupDialog : public QDialog {
  public:
    // Reads `file` (and the TARVIK_ variables) for the starting values; nothing is written before
    // Save.
    explicit SetupDialog(std::filesystem::path file, QWidget* parent = nullptr);

    // The field of a setting.
    QLineEdit* field(const std::string& key) const;
    QPushButton* test_database_button() const { return test_database_; }
    QPushButton* test_sheet_button() const { return test_sheet_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* cancel_button() const { return cancel_; }
    QToolButton* more_button() const { return more_; }
    // The lines under the key field: its client_email, the private copy.
    KeyPanel* key_panel() const { return key_panel_; }
    // The lines about missing tables under "Test database".
    TablesPanel* tables_panel() const { return tables_; }
    // The e-mail login (email.txt) and its test, in the optional part.
    EmailPanel* email_panel() const { return email_; }

    // What shows under each test button (its text and the line to copy, joined by a line feed),
    // above the fields, and above the buttons.
    std::string database_result() const;
    std::string sheet_result() const;
    std::string notice() const;
    std::string save_problem() const;

    // Whether a test of this dialog is at work.
    bool testing() const;

    // After Save: the settings as start-up reads them from the file written.
    const std::optional<tarvik::Settings>& saved() const { return saved_; }

  private:
    struct Result {
        QLabel* text = nullptr;
        QLineEdit* detail = nullptr;
    };

    void add_email_login(QVBoxLayout* box);
    void make_save_the_default();
    void fit_the_screen();
    void add_field(QGridLayout* grid, int& row, const setup::Field& field);
    Result add_result(QVBoxLayout* box);
    void run_test(QPushButton* button, Result result,
                  std::function<setup::Outcome(const setup::Initial&, const setup::Values&)> test);
    void after_test(QPushButton* button, const setup::Outcome& outcome);
    void bring_into_view(QWidget* widget);
    static void show_outcome(Result result, const setup::Outcome& outcome);
    setup::Values values() const;
    void save();

    std::filesystem::path file_;
    setup::Initial initial_;
    std::map<std::string, QLineEdit*> fields_;
    QScrollArea* scroll_ = nullptr;
    KeyPanel* key_panel_ = nullptr;
    TablesPanel* tables_ = nullptr;
    EmailPanel* email_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* save_problem_ = nullptr;
    QWidget* more_panel_ = nullptr;
    QToolButton* more_ = nullptr;
    QPushButton* test_database_ = nullptr;
    QPushButton* test_sheet_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    Result database_result_;
    Result sheet_result_;
    int tests_ = 0;  // tests of this dialog at work
    std::optional<tarvik::Settings> saved_;
};

// Runs the dialog for `file` until Save, Cancel or the close box: the settings saved, or nullopt.
// `on_first_paint`, when given, runs once after the dialog is first painted.
std::optional<tarvik::Settings> run_setup(const std::filesystem::path& file,
                                          std::function<void()> on_first_paint = {});

// Whether a test of any setup dialog is still at work off the GUI thread: the program must then
// end with std::_Exit rather than tear down what that thread may still use.
bool setup_tests_running();

}  // namespace gui
