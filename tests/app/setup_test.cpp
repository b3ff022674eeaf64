// The setup dialog, driven through its real widgets (offscreen), against the MariaDB server and
// the local account service: what it starts from, its two tests, Save and Cancel, and the file it
// writes.
#include <sys/stat.h>
#include <unistd.h>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/setup_dialog.h"
#include "tests/app/window_fixture.h"
#include "tests/support/accounts/account_rig.h"
#include "tests/support/mariadb/db_rig.h"

namespace tarvik::test {
namespace {

namespace fs = std::filesystem;
namespace rig = tarvik::db_rig;
using Kind = AccountService::Kind;
using Failure = AccountService::Failure;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t mode_of(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// The client_email of a key record.
std::string client_email_of(const fs::path& key_file) {
    const std::string text = read(key_file);
    const std::string label = "\"client_email\": \"";
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "?";
    const std::size_t from = at + label.size();
    return text.substr(from, text.find('"', from) - from);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A TARVIK_ variable set for the scope of a test.
class Variable {
  public:
    Variable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~Variable() { ::unsetenv(name_); }

  private:
    const char* name_;
};

class SetupTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        accounts_.set_sheet("Contas", {{"Ana", "ana@example.com", "", "s3cret"}});
        accounts_.clear_failures();
    }
    void TearDown() override {
        dialog_.reset();
        // A test still at work when its dialog went finishes on its own.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gui::setup_tests_running() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_FALSE(gui::setup_tests_running());
        settle();
        WindowTest::TearDown();
    }

    // The settings of the rigs that the dialog does not show, as a file's lines.
    std::string hidden_settings() const {
        Settings s;
        accounts_.apply(s);
        return "sheets_api_url = \"" + s.sheets_api_url + "\"\ntls_ca_file = \"" + s.tls_ca_file +
               "\"\n";
    }

    gui::SetupDialog& open() {
        dialog_ = std::make_unique<gui::SetupDialog>("settings.toml");
        dialog_->show();
        settle();
        return *dialog_;
    }

    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Types `text` over a field's content, as a person would.
    void type(const std::string& key, const std::string& text) {
        QLineEdit* edit = dialog_->field(key);
        ASSERT_NE(edit, nullptr) << key;
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, QString::fromStdString(text));
    }

    // Every field a new user fills in, with the rigs' values.
    void fill_in() {
        const Settings db = rig::settings();
        type("db_host", db.db_host);
        type("db_port", std::to_string(db.db_port));
        type("db_name", db.db_name);
        type("db_user", db.db_user);
        type("db_password", db.db_password);
        type("sheet_key",
             "https://docs.google.com/spreadsheets/d/" + accounts_.sheet_key() + "/edit#gid=0");
        type("service_account_key", accounts_.key_file().string());
        type("login_email", "ana@example.com");
    }

    // Clicks a test button and runs the main loop until its result is there.
    void press(QPushButton* button) {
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
        settle();
        const QImage shot = dialog_->grab().toImage();
        EXPECT_TRUE(shot.save(QString::fromLatin1(TARVIK_BINARY_DIR "/") + QLatin1String(name)));
    }

    AccountService accounts_;
    std::unique_ptr<gui::SetupDialog> dialog_;
};

TEST_F(SetupTest, FirstStartEmptyFieldsTestsAndANewPrivateFile) {
    // What the environment gives is shown, used by the tests, and never written.
    const Variable api("TARVIK_SHEETS_API_URL", accounts_.api_url());
    const Variable ca("TARVIK_TLS_CA_FILE", accounts_.ca_file().string());
    const Variable password("TARVIK_DB_PASSWORD", rig::settings().db_password);
    gui::SetupDialog& dialog = open();
    EXPECT_TRUE(has(dialog.notice(), "No settings yet")) << dialog.notice();
    EXPECT_EQ(dialog.field("db_host")->text(), "");
    EXPECT_EQ(dialog.field("db_port")->text(), "3306");
    EXPECT_EQ(dialog.field("db_password")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.field("db_password")->isEnabled());
    EXPECT_FALSE(dialog.field("db_tls_ca")->isVisibleTo(&dialog));  // behind "More"
    click(dialog.more_button());
    EXPECT_TRUE(dialog.field("db_tls_ca")->isVisibleTo(&dialog));
    click(dialog.more_button());
    screenshot("setup-empty.png");

    // A test with nothing to test says what to fill in.
    press(dialog.test_database_button());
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
    EXPECT_EQ(saved.sheets_api_url, accounts_.api_url());

    const std::string text = read("settings.toml");
    EXPECT_EQ(mode_of("settings.toml"), 0600u);
    EXPECT_TRUE(text.starts_with("# Tarvik.IoT settings")) << text;
    EXPECT_TRUE(has(text, "sheet_key = \"" + accounts_.sheet_key() + "\"\n")) << text;
    for (const char* absent :
         {"db_password", "sheets_api_url", "tls_ca_file", "smtp_server", "db_tls_ca"}) {
        EXPECT_FALSE(has(text, absent)) << absent << " in\n" << text;
    }
    EXPECT_FALSE(has(text, rig::settings().db_password)) << text;
}

TEST_F(SetupTest, TestsGiveTheReasonsAndTheDialogStaysResponsive) {
    std::ofstream("settings.toml") << hidden_settings();
    gui::SetupDialog& dialog = open();
    fill_in();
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
    type("db_password", "wrong");
    press(dialog.test_database_button());
    accounts_.fail(Kind::spreadsheet, Failure::http403);
    press(dialog.test_sheet_button());
    screenshot("setup-failed.png");

    // A slow service: the dialog keeps answering, and closes at once while the test is at work.
    fill_in();
    accounts_.clear_failures();
    accounts_.set_delay(3);
    click(dialog.test_sheet_button());
    EXPECT_FALSE(dialog.test_sheet_button()->isEnabled());
    EXPECT_EQ(dialog.sheet_result(), "Testing… / Testando…");
    const auto begin = std::chrono::steady_clock::now();
    click(dialog.more_button());  // handled while the test waits
    EXPECT_TRUE(dialog.field("db_tls_ca")->isVisibleTo(&dialog));
    click(dialog.cancel_button());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(gui::setup_tests_running());
    accounts_.set_delay(0);
}

TEST_F(SetupTest, SaveEditsTheFileInPlaceKeepingItsOwnerAndModeWithoutOthers) {
    const Settings db = rig::settings();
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
    EXPECT_EQ(dialog.save_problem(), "Still empty: Account sheet, Service-account key");
    EXPECT_EQ(read("settings.toml"), before);  // nothing written

    fill_in();
    click(dialog.save_button());
    ASSERT_TRUE(dialog.saved()) << dialog.save_problem();
    const std::string after = read("settings.toml");
    EXPECT_TRUE(
        after.starts_with("# The bridge of the lab.\ndb_host = \"127.0.0.1\"  # moved in "
                          "May\ndb_name = \"" +
                          db.db_name +
                          "\"\ncolour = \"blue\"  # not "
                          "ours\n"))
        << after;
    EXPECT_TRUE(has(after, "login_password = \"kept\"\ncycle_lines = \"changes\"\ndb_port = "))
        << after;
    EXPECT_TRUE(after.ends_with("\n\n[notes]\ndb_host = \"inner\"\n")) << after;
    EXPECT_EQ(dialog.saved()->login_password, "kept");
    EXPECT_EQ(dialog.saved()->cycle_lines, "changes");
    EXPECT_EQ(dialog.saved()->warnings.size(), 2u);  // colour and [notes], still there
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
    EXPECT_TRUE(read("settings.toml").starts_with("# hand-written\ndb_host = \"127.0.0.1\"\n"));
}

}  // namespace
}  // namespace tarvik::test
