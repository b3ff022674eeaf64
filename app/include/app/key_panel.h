// The lines under the service-account key field of the setup dialog: the key's client_email to
// share the account sheet with (selectable), a warning with a "Keep a private copy" button when
// others may read the key file, and where a service-account key is made. They follow the field
// as it changes; nothing is copied before the button is pressed.
//
// Threads: the GUI thread.
// Failures: none; a key that cannot be read says why in the panel.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class KeyPanel : public QWidget {
  public:
    // Follows `field` (the setting service_account_key).
    explicit KeyPanel(QLineEdit* field, QWidget* parent = nullptr);

    QLineEdit* client_email() const { return email_; }
    QPushButton* copy_button() const { return copy_; }
    // What the panel says about the key (the share line, the warning or the copy's news), one
    // line each, as shown.
    std::string said() const;

  private:
    void follow();
    void keep_private_copy();

    QLineEdit* field_;
    QLabel* share_;
    QLineEdit* email_;
    QLabel* problem_;
    QLabel* exposed_;
    QPushButton* copy_;
    QLabel* news_;
};

// Where a file chooser for `current` (a field's text) starts: that file's folder when it exists,
// else the user's download folder when it exists, else the home folder.
QString chooser_folder(const QString& current);

}  // namespace gui
