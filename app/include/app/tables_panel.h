// The lines under "Test database" when the database answers but the bridge's tables are not
// there (app/setup_tables.h): what is missing, the "Create the tables" button, the statements to
// pass on to the database's owner and the INSERT of a first command row, both selectable. Hidden
// when there is nothing to say. Nothing is created before the button is pressed.
//
// Threads: the GUI thread; the database is asked on a thread of its own (app/src/app/off_gui.h).
// Failures: none; every failure is shown in the panel.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "startup/setup_tables.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace gui {

class TablesPanel : public QWidget {
  public:
    // `values` gives the fields' values at the press; `created` runs once the tables are made.
    TablesPanel(std::function<setup::Values()> values, std::function<void()> created,
                QWidget* parent = nullptr);

    // After a database test: looks at the tables when it failed, else hides.
    void follow(bool test_passed, const setup::Initial& initial);

    QPushButton* create_button() const { return create_; }
    // What the panel shows: its text, the statements and the first row, one per line.
    std::string said() const;
    bool busy() const { return busy_ > 0; }
    // Called with what a result just showed, for the dialog to scroll it into view.
    void on_result(std::function<void(QWidget*)> shown) { shown_ = std::move(shown); }

  private:
    void show_tables(const setup::Tables& tables);
    void create();

    std::function<setup::Values()> values_;
    std::function<void()> created_;
    setup::Initial initial_;
    QLabel* text_;
    QPushButton* create_;
    QPlainTextEdit* statements_;
    QLabel* first_row_;
    QLineEdit* insert_;
    int busy_ = 0;
    std::function<void(QWidget*)> shown_;
    bool created_shown_ = false;  // the creation's news shows: the next passed test keeps it
};

}  // namespace gui
