// The setup dialog, driven through its real widgets (offscreen), against the MariaDB server and
// the local account service: what it starts from, its two tests, Save and Cancel, and the file it
// writes.
#include <sys/stat.h>
#include <unistd.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/email_panel.h"
#include "app/key_panel.h"
#include "app/setup_dialog.h"
#include "app/tables_panel.h"
#include "common/setting_table.h"
#include "tests/app/window_fixture.h"
#include "tests/support/accounts/account_rig.h"
#include "tests/support/mariadb/db_rig.h"
#include "tests/support/smtp/smtp_rig.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;
namespace rig = tarvik::db_rig;
using Kind = AccountService::Kind;
using Failure = AccountService::Failure;

// Binary mode keeps the bytes as they are, so files can be compared exactly. A file that cannot be
// opened reads as an empty string, with no failure of its own.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The mask drops the file-type bits and keeps the permission bits with setuid, setgid and sticky:
// 0100600 becomes 0600. If stat fails, the expectation is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// The client_email of a key record.
std::string client_email_of(const fs::path& key_file) {
    // A plain text search, not a JSON parse: it needs exactly one space after the colon and a
    // value without escaped quotes.
    const std::string text = read(key_file);
    const std::string label = "\"client_email\": \"";
    const std::size_t at = text.find(label);
    // The placeholder lets the caller's comparison fail with readable text instead of throwing
    // from substr.
    if (at == std::string::npos) return "?";
    const std::size_t from = at + label.size();
    // The length is the distance to the closing quote. With the 17-character label found at 2, the
    // value starts at 19; a closing quote at 22 gives three characters.
    return text.substr(from, text.find('"', from) - from);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A TARVIK_ variable set for the scope of a test.
class Variable {
  public:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals. An existing value is overwritten.
    Variable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    // The variable is removed, not put back to an earlier value, so whatever runs later in this
    // process finds it unset.
    ~Variable() { ::unsetenv(name_); }

  private:
    const char* name_;
};

// A test writes the files it needs, calls open(), edits through type() or fill_in(), and runs a
// connection test with press(). Those helpers act on whatever dialog_ holds, so they follow the
// most recent open(). The account service is shared by the steps of a test: a failure or delay set
// on it stays until it is cleared.
class SetupTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // One row under the worksheet name Contas, the name that the sheet test is expected to
        // report.
        accounts_.set_sheet("Contas", {{"Ana", "ana@example.com", "", "s3cret"}});
        accounts_.clear_failures();
    }
    void TearDown() override {
        // The dialog goes before the base class tears down, while the test service it may be
        // talking to still exists.
        dialog_.reset();
        // A test still at work when its dialog went finishes on its own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Events are processed in slices of up to 10 ms so that a test still running can finish
        // through the event loop. The 60 s limit turns a stuck one into the failure below instead
        // of a hang.
        while (gui::setup_tests_running() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_FALSE(gui::setup_tests_running());
        settle();
        WindowTest::TearDown();
    }

    // The settings of the rigs that the dialog does not show, as a file's lines.
    std::string hidden_settings() const {
        // Starts from default settings and lets the account service fill in its own. The text ends
        // with a newline, so callers can put further lines straight after it.
        Settings s;
        accounts_.apply(s);
        return "sheets_api_url = \"" + s.sheets_api_url + "\"\ntls_ca_file = \"" + s.tls_ca_file +
               "\"\n";
    }

    gui::SetupDialog& open() {
        // The new dialog is built before the assignment destroys the old one. A reference from an
        // earlier open() dangles from here on, so tests that open again take a new reference.
        dialog_ = std::make_unique<gui::SetupDialog>("settings.toml");
        dialog_->show();
        settle();
        return *dialog_;
    }

    static void click(QAbstractButton* button) {
        // A fatal assertion in a helper leaves the helper, not the test: the failure is recorded
        // and the caller goes on.
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Types `text` over a field's content, as a person would.
    void type(const std::string& key, const std::string& text) {
        QLineEdit* edit = dialog_->field(key);
        ASSERT_NE(edit, nullptr) << key;
        // Selecting all and deleting comes first because keyClicks inserts at the cursor. Without
        // it, typing 3307 into a field holding 3306 would leave both numbers there. An empty text
        // just clears the field.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }

    // Every field a new user fills in, with the rigs' values.
    void fill_in() {
        // Fields not typed here, such as smtp_server, keep what they hold. Calling this again also
        // undoes an earlier wrong value in the fields it does type, which the table-driven tests
        // rely on.
        const Settings db = rig::settings();
        type("db_host", db.db_host);
        type("db_port", std::to_string(db.db_port));
        type("db_name", db.db_name);
        type("db_user", db.db_user);
        type("db_password", db.db_password);
        // The whole browser address is typed, not the bare key, so a saved sheet_key equal to the
        // rig's key shows that the dialog extracted it.
        type("sheet_key",
             "https://docs.google.com/spreadsheets/d/" + accounts_.sheet_key() + "/edit#gid=0");
        type("service_account_key", accounts_.key_file().string());
        type("login_email", "ana@example.com");
    }

    // Clicks a test button and runs the main loop until its result is there.
    void press(QPushButton* button) {
        // The click must start the work at once: testing() is expected to be true as soon as it
        // returns, even when the fields are empty. The result then arrives while the loop below
        // processes events.
        click(button);
        EXPECT_TRUE(dialog_->testing());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (dialog_->testing() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_FALSE(dialog_->testing());
        settle();
    }

    void screenshot(const char* name) {
        // Pending layout and paint events are handled first, so that the picture shows the state
        // the test has just reached.
        settle();
        const QImage shot = dialog_->grab().toImage();
        EXPECT_TRUE(shot.save(QString::fromLatin1(TARVIK_BINARY_DIR "/") + QLatin1String(name)));
    }

    // Declared before dialog_, so it is destroyed after it even if TearDown has not reset the
    // dialog.
    AccountService accounts_;
    std::unique_ptr<gui::SetupDialog> dialog_;
};

// The settings' table drives the dialog: a field for each row with a group and for no other,
// labelled as its row says, top to bottom by group and then in the table's order.
TEST_F(SetupTest, TheFieldsAreTheTablesRowsWithAGroupInOrder) {
    gui::SetupDialog& dialog = open();
    // Fields behind More must be showing, or their heights on the dialog would not reflect the
    // laid-out order. The click is conditional because the button toggles: an open section would
    // be closed by it.
    if (!dialog.more_button()->isChecked()) click(dialog.more_button());
    settle();
    std::vector<std::pair<int, std::string>> shown;     // (height on the dialog, key)
    std::vector<std::pair<int, std::string>> expected;  // (group, key)
    for (const tarvik::SettingRow& row : tarvik::setting_table()) {
        const std::string key(row.key);
        QLineEdit* edit = dialog.field(key);
        // A row without a group must have no widget at all; a hidden one would also fail here.
        if (row.dialog.group == tarvik::SettingGroup::none) {
            EXPECT_EQ(edit, nullptr) << key;
            continue;
        }
        ASSERT_NE(edit, nullptr) << key;
        expected.emplace_back(static_cast<int>(row.dialog.group), key);
        // The position is mapped to the dialog because y() alone is relative to the parent widget,
        // and fields in different containers could then not be compared.
        shown.emplace_back(edit->mapTo(&dialog, QPoint(0, 0)).y(), key);
    }
    // Comparing by group alone with a stable sort keeps the table's order inside a group: (2,a),
    // (1,b), (2,c) becomes b, a, c. A plain sort of the pairs would order equal groups by key
    // name.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(shown.begin(), shown.end());
    // Fatal, since the loop below indexes both lists with the same i.
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].second, expected[i].second);
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        // Labels without a buddy, or with one that is not a line edit, give null here and are
        // skipped.
        const auto* edit = qobject_cast<QLineEdit*>(label->buddy());
        if (edit == nullptr) continue;
        // A label does not carry its key, so its row is found by widget identity. Rows without a
        // field give null, which cannot match the edit, already known to be non-null.
        const auto row = std::find_if(
            tarvik::setting_table().begin(), tarvik::setting_table().end(),
            [&](const tarvik::SettingRow& r) { return dialog.field(std::string(r.key)) == edit; });
        if (row == tarvik::setting_table().end()) continue;  // the e-mail login's own fields
        EXPECT_EQ(label->text().toStdString(), row->dialog.label);
    }
}

TEST_F(SetupTest, FirstStartEmptyFieldsTestsAndANewPrivateFile) {
    // What the environment gives is shown, used by the tests, and never written.
    const Variable api("TARVIK_SHEETS_API_URL", accounts_.api_url());
    // These variables are destroyed when the test body ends, but the dialog lives until TearDown,
    // so it must read what it needs before then.
    const Variable ca("TARVIK_TLS_CA_FILE", accounts_.ca_file().string());
    const Variable password("TARVIK_DB_PASSWORD", rig::settings().db_password);
    gui::SetupDialog& dialog = open();
    EXPECT_TRUE(has(dialog.notice(), "No settings yet")) << dialog.notice();
    EXPECT_EQ(dialog.field("db_host")->text(), "");
    EXPECT_EQ(dialog.field("db_port")->text(), "3306");
    EXPECT_EQ(dialog.field("db_password")->echoMode(), QLineEdit::Password);
    // The environment supplies the password, so the field is locked. fill_in() still sends it
    // keys, which a disabled Qt widget ignores.
    EXPECT_FALSE(dialog.field("db_password")->isEnabled());
    EXPECT_FALSE(dialog.field("db_tls_ca")->isVisibleTo(&dialog));  // behind "More"
    click(dialog.more_button());
    EXPECT_TRUE(dialog.field("db_tls_ca")->isVisibleTo(&dialog));
    // Closed again so that the picture shows the dialog as a new user first sees it.
    click(dialog.more_button());
    screenshot("setup-empty.png");

    // A test with nothing to test says what to fill in.
    press(dialog.test_database_button());
    // The port is not named among the empty fields because it already holds 3306.
    EXPECT_TRUE(has(dialog.database_result(), "Empty: Database host, Database name, User"))
        << dialog.database_result();

    fill_in();
    press(dialog.test_database_button());
    EXPECT_TRUE(dialog.database_result().starts_with("Database answers /\nO banco responde\n"))
        << dialog.database_result();
    EXPECT_TRUE(has(dialog.database_result(), "MariaDB")) << dialog.database_result();
    EXPECT_TRUE(
        has(dialog.database_result(),
            " at 127.0.0.1:" + std::to_string(rig::settings().db_port) + ", not encrypted\n"))
        << dialog.database_result();
    EXPECT_TRUE(has(dialog.database_result(), "round trip")) << dialog.database_result();
    press(dialog.test_sheet_button());
    // Compared whole, so the name of the worksheet must come from the service's answer and nothing
    // may follow it.
    EXPECT_EQ(dialog.sheet_result(),
              "Account sheet opens /\nA planilha de contas abre\nIts first worksheet:\nContas");
    screenshot("setup-passed.png");

    ::umask(0022);
    click(dialog.save_button());
    EXPECT_EQ(dialog.save_problem(), "");
    ASSERT_TRUE(dialog.saved());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Settings& saved = *dialog.saved();
    EXPECT_EQ(saved.db_port, rig::settings().db_port);
    EXPECT_EQ(saved.sheet_key, accounts_.sheet_key());  // taken from the address
    EXPECT_EQ(saved.login_email, "ana@example.com");
    // The settings handed back include what the environment gave, although the file checked below
    // must not contain it.
    EXPECT_EQ(saved.sheets_api_url, accounts_.api_url());

    const std::string text = read("settings.toml");
    // The umask of 0022 set above would let a new file come out as 0644, so 0600 shows that the
    // save itself sets the mode.
    EXPECT_EQ(mode_of("settings.toml"), 0600u);
    EXPECT_TRUE(text.starts_with("# Tarvik.IoT settings")) << text;
    EXPECT_TRUE(has(text, "sheet_key = \"" + accounts_.sheet_key() + "\"\n")) << text;
    // The first three come from the environment; the last two were left unfilled. Neither kind may
    // leave a line in the file.
    for (const char* absent :
         {"db_password", "sheets_api_url", "tls_ca_file", "smtp_server", "db_tls_ca"}) {
        EXPECT_FALSE(has(text, absent)) << absent << " in\n" << text;
    }
    // Looks for the value itself, in case it was written under some other key.
    EXPECT_FALSE(has(text, rig::settings().db_password)) << text;
}

TEST_F(SetupTest, TestsGiveTheReasonsAndTheDialogStaysResponsive) {
    // Written before open(), because the dialog reads the file as it is built. These lines point
    // the sheet test at the local service.
    std::ofstream("settings.toml") << hidden_settings();
    gui::SetupDialog& dialog = open();
    fill_in();
    // The result is a function, not a string, because the text exists only after the button has
    // been pressed.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        QPushButton* button;
        std::function<std::string()> result;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"wrong database password",
         [&] { type("db_password", "wrong"); },
         dialog.test_database_button(),
         [&] { return dialog.database_result(); },
         {"Database refused db_user/db_password /", "at 127.0.0.1:"}},
        {"nothing listens at the port",
         [&] { type("db_port", std::to_string(rig::unused_port())); },
         dialog.test_database_button(),
         [&] { return dialog.database_result(); },
         {"Database not reachable: db_host, db_port /"}},
        {"a port that is no number",
         [&] { type("db_port", "33o6"); },
         dialog.test_database_button(),
         [&] { return dialog.database_result(); },
         {"Port: a whole number from 1 to 65535"}},
        {"sheet not shared",
         [&] { accounts_.fail(Kind::spreadsheet, Failure::http403); },
         dialog.test_sheet_button(),
         [&] { return dialog.sheet_result(); },
         {"Sheet not shared with the key /",
          "Share the sheet (Viewer) with:\n" + client_email_of(accounts_.key_file())}},
        {"no such key file",
         [&] { type("service_account_key", "missing.json"); },
         dialog.test_sheet_button(),
         [&] { return dialog.sheet_result(); },
         {"Service-account key unusable /", "missing.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case begins from good values: this turns 33o6 back into the rig's port, and
        // clearing the failures takes back the 403. What fails afterwards is due to this case's
        // spoil alone.
        fill_in();
        accounts_.clear_failures();
        c.spoil();
        press(c.button);
        for (const std::string& part : c.parts) {
            EXPECT_TRUE(has(c.result(), part)) << c.result();
        }
    }
    // Both failing, for the docs.
    fill_in();
    // Neither problem is undone between the two presses, so both failure texts are on the dialog
    // together for the picture.
    type("db_password", "wrong");
    press(dialog.test_database_button());
    accounts_.fail(Kind::spreadsheet, Failure::http403);
    press(dialog.test_sheet_button());
    screenshot("setup-failed.png");

    // A slow service: the dialog keeps answering, and closes at once while the test is at work.
    fill_in();
    // The 403 set for the picture would otherwise still answer this request.
    accounts_.clear_failures();
    accounts_.set_delay(3);
    // A bare click, since press() would wait for the result and the checks below need the test
    // still under way.
    click(dialog.test_sheet_button());
    EXPECT_FALSE(dialog.test_sheet_button()->isEnabled());
    EXPECT_EQ(dialog.sheet_result(), "Testing… / Testando…");
    const auto begin = std::chrono::steady_clock::now();
    click(dialog.more_button());  // handled while the test waits
    EXPECT_TRUE(dialog.field("db_tls_ca")->isVisibleTo(&dialog));
    click(dialog.cancel_button());
    // Covers toggling More and cancelling together. A dialog that waited for the slow answer in
    // its own thread would handle neither click in time.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Cancelling closes the dialog without ending the work behind it; TearDown waits for that work
    // to finish.
    EXPECT_TRUE(gui::setup_tests_running());
    accounts_.set_delay(0);
}

// Save and Cancel stay inside the dialog, which stays within a laptop's screen, whatever the tests
// have shown.
void expect_buttons_on_screen(const gui::SetupDialog& dialog, const char* state) {
    SCOPED_TRACE(state);
    EXPECT_LE(dialog.height(), 700);
    for (const QPushButton* button : {dialog.save_button(), dialog.cancel_button()}) {
        // The button's rectangle is carried into the dialog's coordinates and must lie wholly
        // inside. Visibility alone would not do: Qt also calls a widget visible when it is clipped
        // by its parent's edge.
        const QRect place(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_TRUE(dialog.rect().contains(place)) << button->text().toStdString();
        EXPECT_TRUE(button->isVisible());
    }
}

TEST_F(SetupTest, ButtonsStayOnScreenReturnSavesEscapeCancels) {
    std::ofstream("settings.toml") << hidden_settings();
    gui::SetupDialog& dialog = open();
    expect_buttons_on_screen(dialog, "as opened");
    fill_in();
    type("db_password", "wrong");
    press(dialog.test_database_button());
    accounts_.fail(Kind::spreadsheet, Failure::http403);
    press(dialog.test_sheet_button());
    // More is opened on top of two failure texts, which makes the content about as tall as this
    // test can get it.
    click(dialog.more_button());
    expect_buttons_on_screen(dialog, "both tests failed, More open");

    // Return and keypad Enter in a field press Save, also after a test button had the focus.
    struct Case {
        const char* field;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    // Return and keypad Enter are different key codes in Qt, and the keypad one carries its own
    // modifier as a real keyboard sends it.
    for (const Case& c : {Case{"db_user", Qt::Key_Return, Qt::NoModifier},
                          Case{"db_password", Qt::Key_Enter, Qt::KeypadModifier},
                          Case{"login_email", Qt::Key_Return, Qt::NoModifier}}) {
        SCOPED_TRACE(c.field);
        // Replaces the dialog that the outer reference named; only d may be used in here. From the
        // second round on, the file read is the one saved by the round before.
        gui::SetupDialog& d = open();
        fill_in();
        // Qt can make a focused push button the dialog's default, the one that Return presses.
        // Focus goes to the test button and away again, so Return must still reach Save.
        d.test_database_button()->setFocus();
        d.field(c.field)->setFocus();
        QTest::keyClick(d.field(c.field), c.key, c.modifiers);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_TRUE(d.saved()) << d.save_problem();
    }
    const std::string saved = read("settings.toml");

    // Escape cancels without writing.
    gui::SetupDialog& escape = open();
    // An edit is pending when Escape comes, so a write by mistake would change the file and show
    // in the comparison.
    type("db_user", "someone-else");
    QTest::keyClick(escape.field("db_user"), Qt::Key_Escape);
    EXPECT_EQ(escape.result(), QDialog::Rejected);
    EXPECT_EQ(read("settings.toml"), saved);
}

TEST_F(SetupTest, AChosenKeyShowsItsAddressAndAPrivateCopyOnlyOnThePress) {
    // As a browser saves a download: in another folder, readable by everyone.
    fs::create_directories("elsewhere");
    // An absolute path in another folder, so that the copy, which lands in the working directory,
    // cannot be confused with the download.
    const fs::path downloaded = fs::absolute("elsewhere/service-account.json");
    fs::copy_file(accounts_.key_file(), downloaded);
    // Read permission for group and others is what brings up the remark about other users and the
    // copy button.
    ASSERT_EQ(::chmod(downloaded.c_str(), 0644), 0);
    gui::SetupDialog& dialog = open();
    gui::KeyPanel& panel = *dialog.key_panel();
    EXPECT_FALSE(panel.client_email()->isVisibleTo(&dialog));

    type("service_account_key", downloaded.string());
    const std::string email = client_email_of(downloaded);
    EXPECT_TRUE(panel.said().starts_with("Share the account sheet (Viewer) with this address:\n" +
                                         email + "\nOther users"))
        << panel.said();
    EXPECT_TRUE(panel.client_email()->isReadOnly());
    EXPECT_TRUE(panel.copy_button()->isVisibleTo(&dialog));
    EXPECT_FALSE(fs::exists("service-account.json"));  // nothing copied before the press

    click(panel.copy_button());
    // The field moves to the copy under its relative name, so a later Save would refer to the
    // private file and not to the download.
    EXPECT_EQ(dialog.field("service_account_key")->text(), "service-account.json");
    EXPECT_EQ(mode_of("service-account.json"), 0600u);
    EXPECT_EQ(read("service-account.json"), read(downloaded));
    EXPECT_FALSE(panel.copy_button()->isVisibleTo(&dialog));
    EXPECT_TRUE(has(panel.said(), email + "\nPrivate copy kept: service-account.json"))
        << panel.said();

    // Another key of the same name does not replace the first copy.
    std::ofstream(downloaded, std::ios::app) << "\n";
    // The newline appended above changes the bytes but not the JSON, so this is still a usable key
    // that differs from the copy already kept. The copy must therefore take a new name,
    // service-account-2.json.
    type("service_account_key", downloaded.string());
    click(panel.copy_button());
    EXPECT_EQ(dialog.field("service_account_key")->text(), "service-account-2.json");
    EXPECT_EQ(read("service-account-2.json"), read(downloaded));

    // A file that is no key says why; the address goes.
    std::ofstream("not-a-key.json") << "{}";
    type("service_account_key", "not-a-key.json");
    EXPECT_FALSE(panel.client_email()->isVisibleTo(&dialog));
    EXPECT_TRUE(has(panel.said(), "not-a-key.json")) << panel.said();

    click(dialog.save_button());  // refused: the database fields are empty
    // The refused Save must not leave a new file behind either.
    EXPECT_FALSE(fs::exists("settings.toml"));
}

TEST_F(SetupTest, TheFileChooserStartsWhereDownloadsGo) {
    const fs::path home = fs::absolute("home");
    fs::create_directories(home);
    const Variable variable("HOME", home.string());
    // Qt looks for the user's own folder names in user-dirs.dirs under this directory. Pointing it
    // into the empty home keeps the real user's setup out of the result.
    const Variable config("XDG_CONFIG_HOME", (home / ".config").string());
    // With no Downloads folder yet, the home folder itself is the fallback.
    EXPECT_EQ(gui::chooser_folder("").toStdString(), home.string());
    fs::create_directories(home / "Downloads");
    EXPECT_EQ(gui::chooser_folder("").toStdString(), (home / "Downloads").string());
    EXPECT_EQ(gui::chooser_folder("missing.json").toStdString(), (home / "Downloads").string());
    std::ofstream("key.json") << "{}";
    // An existing file is returned itself, as an absolute path, and not just its folder.
    EXPECT_EQ(gui::chooser_folder("key.json").toStdString(), fs::absolute("key.json").string());
}

TEST_F(SetupTest, MissingTablesAreCreatedOnThePressOrNamed) {
    // A database of its own with a user that may create tables and one that may only read.
    const std::string db = "tarvik_setup_tables";
    // Clears what an interrupted earlier run may have left. The two users are not dropped at the
    // end, which is why they are created with IF NOT EXISTS.
    rig::exec("DROP DATABASE IF EXISTS " + db);
    rig::exec("CREATE DATABASE " + db);
    for (const char* user : {"tarvik_maker", "tarvik_viewer"}) {
        rig::exec(std::string("CREATE USER IF NOT EXISTS '") + user +
                  "'@'127.0.0.1' IDENTIFIED BY 'pw'");
    }
    rig::exec("GRANT ALL ON " + db + ".* TO 'tarvik_maker'@'127.0.0.1'");
    rig::exec("GRANT SELECT ON " + db + ".* TO 'tarvik_viewer'@'127.0.0.1'");
    // Asks the server directly, not the dialog, how many tables the database has. The count comes
    // as text, so the checks compare with "0", "1" and "2".
    const auto tables = [&] {
        return rig::query("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?",
                          {db})[0][0]
            .value_or("?");
    };
    std::ofstream("settings.toml") << hidden_settings();
    gui::SetupDialog& dialog = open();
    gui::TablesPanel& panel = *dialog.tables_panel();
    const auto use = [&](const char* user) {
        // The rig's values go in first and the three that differ are typed over them; the other
        // way round, fill_in() would undo them.
        fill_in();
        type("db_name", db);
        type("db_user", user);
        type("db_password", "pw");
    };

    // May not create them: the statements for the owner, for this very login.
    use("tarvik_viewer");
    press(dialog.test_database_button());
    EXPECT_TRUE(has(panel.said(), "Neither table is there")) << panel.said();
    click(panel.create_button());
    while (dialog.testing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The statements must name this login with its host and this database, so that the owner can
    // run them as they stand.
    for (const std::string& part :
         {"tarvik_viewer may not create tables in " + db, "USE `" + db + "`;\nCREATE TABLE",
          "GRANT SELECT, UPDATE ON `" + db + "`.`comando` TO 'tarvik_viewer'@'127.0.0.1';",
          std::string("INSERT INTO comando (id_usuario) VALUES (2);")}) {
        EXPECT_TRUE(has(panel.said(), part)) << panel.said();
    }
    // Once creating has been refused, the button is withdrawn and the statements take its place.
    EXPECT_FALSE(panel.create_button()->isVisibleTo(&dialog));
    EXPECT_EQ(tables(), "0");

    // May: nothing before the press; then both, and the test passes.
    use("tarvik_maker");
    press(dialog.test_database_button());
    EXPECT_TRUE(panel.create_button()->isVisibleTo(&dialog));
    EXPECT_TRUE(has(panel.said(), "The command row of each user comes from the web app"));
    // Running the connection test has only offered the tables; they must not exist until the
    // button is pressed.
    EXPECT_EQ(tables(), "0");
    click(panel.create_button());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Creating the tables is followed by a fresh database test without another click. The loop
    // waits for that test's text, because testing() alone could be false between the two steps.
    while (!dialog.database_result().starts_with("Database answers") &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    while (dialog.testing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(dialog.database_result().starts_with("Database answers"))
        << dialog.database_result();
    EXPECT_EQ(tables(), "2");
    EXPECT_TRUE(panel.said().starts_with("Tables created / Tabelas criadas: comando, usuarios"))
        << panel.said();
    // The schema's procedure came with them, so the relay will take one round trip a cycle.
    EXPECT_TRUE(has(dialog.database_result(), "One round trip per cycle"))
        << dialog.database_result();

    // One table gone: only named, nothing offered or created.
    rig::exec("DROP TABLE " + db + ".usuarios");
    press(dialog.test_database_button());
    // With one table there, the other is not offered, and the exact text says where it belongs.
    // The count below stays at 1.
    EXPECT_EQ(panel.said(), "Missing in " + db +
                                ": table usuarios. The tables belong to the web app: create it "
                                "there (sql/schema.sql); nothing is created here.");
    EXPECT_FALSE(panel.create_button()->isVisibleTo(&dialog));
    EXPECT_EQ(tables(), "1");

    // The rig's own tables pass: nothing to say.
    fill_in();
    press(dialog.test_database_button());
    // The rig's database has both tables, so the message about the missing one must have been
    // cleared as well.
    EXPECT_EQ(panel.said(), "");
    rig::exec("DROP DATABASE " + db);
}

TEST_F(SetupTest, TheEmailLoginIsTestedAndSavedIntoEmailTxtOnlyOnSave) {
    SmtpRig smtp({.users = {{"bridge@tarvik.test", "smtp-password"}}});
    const std::string sample = read(TARVIK_SOURCE_DIR "/email.txt");
    std::ofstream("email.txt") << sample;
    // Readable by others to begin with, so the 0600 checked after Save shows that the mode was
    // tightened.
    ASSERT_EQ(::chmod("email.txt", 0644), 0);
    // One CA file for the account service and the SMTP server, as the system's store would be.
    std::ofstream("cas.pem") << read(accounts_.ca_file()) << read(smtp.ca_file());
    Settings s;
    // Only the address is taken from these settings. The CA file is replaced by cas.pem, because
    // tls_ca_file is one setting and both servers must verify against it.
    accounts_.apply(s);
    std::ofstream("settings.toml")
        << "sheets_api_url = \"" << s.sheets_api_url << "\"\ntls_ca_file = \"cas.pem\"\n";
    gui::SetupDialog& dialog = open();
    gui::EmailPanel& email = *dialog.email_panel();
    EXPECT_EQ(email.login()->text(), "alertas@example.com");
    EXPECT_EQ(email.password()->echoMode(), QLineEdit::Password);

    fill_in();
    type("smtp_server", smtp.server());
    email.login()->setText("bridge@tarvik.test");
    email.password()->setText("wrong");
    press(email.test_button());
    EXPECT_TRUE(email.result().starts_with("E-mail server refused the login /")) << email.result();
    email.password()->setText("smtp-password");
    press(email.test_button());
    EXPECT_TRUE(email.result().starts_with("E-mail server accepts the login /")) << email.result();
    // Testing the login must stop short of sending a message.
    EXPECT_TRUE(smtp.messages().empty());
    EXPECT_EQ(read("email.txt"), sample);  // the tests write nothing

    click(dialog.save_button());
    ASSERT_TRUE(dialog.saved()) << dialog.save_problem();
    std::string expected = sample;
    // 19 and 29 are the lengths of the two sample texts replaced. Building the expected file from
    // the sample means that every other byte has to survive the save.
    expected.replace(expected.find("alertas@example.com"), 19, "bridge@tarvik.test");
    expected.replace(expected.find("REPLACE-WITH-THE-APP-PASSWORD"), 29, "smtp-password");
    EXPECT_EQ(read("email.txt"), expected);
    EXPECT_EQ(mode_of("email.txt"), 0600u);

    // A file that does not read: untouched fields leave it alone; a changed one stops Save.
    const std::string broken = "[{'Usuario': 'a', 'Senha': 'x'y'}]\n";
    // The quote inside 'x'y' ends the password early and leaves a stray y, so the line cannot be
    // read.
    std::ofstream("email.txt") << broken;
    const std::string settings = read("settings.toml");
    gui::SetupDialog& again = open();
    EXPECT_TRUE(has(again.email_panel()->file_note(), "email.txt: line 1, column"))
        << again.email_panel()->file_note();
    click(again.save_button());
    EXPECT_TRUE(again.saved()) << again.save_problem();
    gui::SetupDialog& changed = open();
    changed.email_panel()->login()->setText("other@tarvik.test");
    // A change to the other file is pending too. If Save wrote settings.toml before finding that
    // it cannot change email.txt, the last comparison would show it; the two are saved together or
    // not at all.
    type("db_user", "someone-else");
    click(changed.save_button());
    EXPECT_FALSE(changed.saved());
    EXPECT_TRUE(has(changed.save_problem(), "email.txt was not changed")) << changed.save_problem();
    EXPECT_EQ(read("email.txt"), broken);
    EXPECT_EQ(read("settings.toml"), settings);
}

TEST_F(SetupTest, SaveEditsTheFileInPlaceKeepingItsOwnerAndModeWithoutOthers) {
    const Settings db = rig::settings();
    // Each part must survive the save: the comments, a key the program does not know, settings the
    // dialog does not show, and a db_host inside [notes] that is not the top-level one.
    const std::string before =
        "# The bridge of the lab.\n"
        "db_host = \"old.example\"  # moved in May\n"
        "db_name = \"" +
        db.db_name +
        "\"\n"
        "colour = \"blue\"  # not ours\n" +
        hidden_settings() +
        "login_password = \"kept\"\ncycle_lines = \"changes\"\n\n[notes]\ndb_host = \"inner\"\n";
    std::ofstream("settings.toml") << before;
    ASSERT_EQ(::chmod("settings.toml", 0664), 0);
    // Only root may give a file to another user, so the ownership check runs only then, here and
    // after the save.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown("settings.toml", 4321, 8765), 0);
    }

    // --setup with existing values: they fill the fields; the unknown key is named.
    gui::SetupDialog& dialog = open();
    EXPECT_EQ(dialog.field("db_host")->text(), "old.example");
    EXPECT_EQ(dialog.field("db_name")->text(), QString::fromStdString(db.db_name));
    EXPECT_TRUE(has(dialog.notice(), "missing setting db_user")) << dialog.notice();
    EXPECT_TRUE(has(dialog.notice(), "unknown setting colour")) << dialog.notice();

    type("db_user", db.db_user);
    click(dialog.save_button());
    // Compared whole: db_password and login_email have not been typed either, yet they are not
    // named, so they do not hold up a save.
    EXPECT_EQ(dialog.save_problem(), "Still empty: Account sheet, Service-account key");
    EXPECT_EQ(read("settings.toml"), before);  // nothing written

    fill_in();
    click(dialog.save_button());
    ASSERT_TRUE(dialog.saved()) << dialog.save_problem();
    const std::string after = read("settings.toml");
    // db_host is replaced on its own line, with its trailing comment kept, and the unknown key
    // after it does not move.
    EXPECT_TRUE(
        after.starts_with("# The bridge of the lab.\ndb_host = \"127.0.0.1\"  # moved in "
                          "May\ndb_name = \"" +
                          db.db_name +
                          "\"\ncolour = \"blue\"  # not "
                          "ours\n"))
        << after;
    // New keys go after the last top-level line and before [notes]. In TOML, a key below that
    // header would belong to the table and not be read as a setting.
    EXPECT_TRUE(has(after, "login_password = \"kept\"\ncycle_lines = \"changes\"\ndb_port = "))
        << after;
    EXPECT_TRUE(after.ends_with("\n\n[notes]\ndb_host = \"inner\"\n")) << after;
    EXPECT_EQ(dialog.saved()->login_password, "kept");
    EXPECT_EQ(dialog.saved()->cycle_lines, tarvik::console::CycleLines::changes);
    EXPECT_EQ(dialog.saved()->warnings.size(), 2u);  // colour and [notes], still there
    // 0664 loses the bits for others and keeps those of owner and group, giving 0660. A new file
    // would get 0600 instead.
    EXPECT_EQ(mode_of("settings.toml"), 0660u);
    if (::geteuid() == 0) {
        struct stat info {};
        ASSERT_EQ(::stat("settings.toml", &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 8765u);
    }

    // Opened again: what was saved, nothing to mend.
    gui::SetupDialog& again = open();
    EXPECT_EQ(again.field("db_host")->text(), "127.0.0.1");
    // The missing-setting message is gone, while the unknown key is still named because Save left
    // it in the file.
    EXPECT_TRUE(
        again.notice().starts_with("settings.toml: unknown setting colour (it is not read; "
                                   "settings.example.toml lists the known ones)\n"))
        << again.notice();
}

TEST_F(SetupTest, CancelAndRefusedSavesChangeNothing) {
    const std::string broken = "# hand-written\ndb_host = db.example.com\n" + hidden_settings();
    std::ofstream("settings.toml") << broken;
    gui::SetupDialog& dialog = open();
    EXPECT_TRUE(has(dialog.notice(), "settings.toml: line 2, column")) << dialog.notice();
    EXPECT_EQ(dialog.field("db_host")->text(), "");  // unreadable as it stands
    fill_in();
    click(dialog.cancel_button());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.saved());
    EXPECT_EQ(read("settings.toml"), broken);

    // What start-up would refuse is refused before anything is written.
    struct Case {
        const char* what;
        std::string file;  // "" leaves the last one
        std::function<void()> edit;
        const char* problem;
    };
    // The port 0 is a number but below the range, and gets the same message as text would. The
    // last case adds an unquoted value on a line that has no field, so no edit in the dialog could
    // mend it.
    const Case cases[] = {
        {"a port that is no number", broken, [&] { type("db_port", "0"); },
         "Port: a whole number from 1 to 65535"},
        {"a sheet that is no address", broken,
         [&] { type("sheet_key", "https://docs.google.com/document/d/x"); },
         "Account sheet: neither a sheet's address nor its key"},
        {"a malformed host list", broken, [&] { type("db_host", "a,,b"); }, "db_host"},
        {"a line the dialog does not show", broken + "db_tls = off\n", [] {},
         "settings.toml: line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case and before open(), so the comparison at the end of the round
        // is with exactly what this dialog read.
        std::ofstream("settings.toml") << c.file;
        gui::SetupDialog& d = open();
        fill_in();
        c.edit();
        click(d.save_button());
        EXPECT_FALSE(d.saved());
        EXPECT_TRUE(has(d.save_problem(), c.problem)) << d.save_problem();
        EXPECT_EQ(read("settings.toml"), c.file);
    }

    // The line written wrongly is one the dialog shows: Save mends it.
    std::ofstream("settings.toml") << broken;
    gui::SetupDialog& mend = open();
    fill_in();
    click(mend.save_button());
    ASSERT_TRUE(mend.saved()) << mend.save_problem();
    // Only the faulty line is rewritten, now quoted and with the typed host; the comment above it
    // stays.
    EXPECT_TRUE(read("settings.toml").starts_with("# hand-written\ndb_host = \"127.0.0.1\"\n"));
}

}  // namespace
}  // namespace tarvik::test
