// The Start button's flow against the real rigs: the MariaDB server (usuarios rows, the command
// row), the local account service (the account check, request counts) and a pty board.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QWidget>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/port_text.h"
#include "app/status_panel.h"
#include "common/user.h"
#include "relay/Relay.h"
#include "tests/app/window_fixture.h"
#include "tests/support/accounts/account_rig.h"
#include "tests/support/mariadb/db_rig.h"
#include "tests/support/pty/pty_board.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
namespace rig = tarvik::db_rig;
using Clock = std::chrono::steady_clock;
using tarvik::testing::PtyBoard;

constexpr std::int64_t ana_id = 3;  // her row in the account sheet

// The calling thread, and the threads it starts from now on, open files as a plain user would:
// without root's power to override their modes. Restored at the end of the scope.
class WithoutFileOverride {
  public:
    WithoutFileOverride() { set(false); }
    ~WithoutFileOverride() { set(true); }

  private:
    static void set(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            const std::uint32_t bit = 1u << (cap % 32);
            data[cap / 32].effective =
                on ? data[cap / 32].effective | bit : data[cap / 32].effective & ~bit;
        }
        ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    }
};

// The message area's text with its wrapped lines joined again.
std::string unwrapped(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The client_email of a key record.
std::string client_email_of(const std::filesystem::path& key_file) {
    std::ifstream in(key_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string label = "\"client_email\": \"";
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return "?";
    const std::size_t from = at + label.size();
    return text.substr(from, text.find('"', from) - from);
}

// Records when the canvas was first painted showing the running screen.
class RunningPaint : public QObject {
  public:
    std::optional<Clock::time_point> at;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !at && gui::screen() == gui::Screen::running) {
            at = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

class SignInTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        rig::reset();
        accounts_.set_sheet("Contas", {{"Nome", "E-mail", "", "Senha"},
                                       {"Bruno", "bruno@example.com", "", "outra"},
                                       {"Ana", "ana@example.com", "", "s3cret"}});
        rig::insert_comando(ana_id, "LED_ON", "LED", std::nullopt, std::nullopt);
        usuario = User{};
    }

    Settings settings_with(std::vector<std::string> extra_ports) const {
        Settings s = rig::settings();
        accounts_.apply(s);
        s.login_email = "ana@example.com";
        s.login_password = "s3cret";
        s.extra_ports = std::move(extra_ports);
        return s;
    }

    // Chooses the entry labelled `text`.
    void choose_port(const std::string& text) {
        const std::vector<std::string> listed = entries();
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed[i] == text) return choose(static_cast<int>(i));
        }
        FAIL() << "no entry " << text;
    }

    static std::string message() { return gui::message_text(); }
    static std::uint64_t attempts() { return rig::count_rows("usuarios"); }

    static void expect_running_screen() {
        const gui::Items& it = gui::items();
        EXPECT_EQ(gui::screen(), gui::Screen::running);
        EXPECT_TRUE(it.b0.isNull());
        EXPECT_TRUE(it.option1.isNull());
        EXPECT_TRUE(it.entry1.isNull());
        EXPECT_TRUE(it.entry0.isNull());
        EXPECT_TRUE(it.b1.isNull());
        for (const char* name : {"b0", "option1", "entry0", "entry1", "b1"}) {
            EXPECT_EQ(it.window->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
        }
        ASSERT_TRUE(it.b2);
        EXPECT_TRUE(it.b2->isVisible());
        EXPECT_EQ(it.b2->geometry(), QRect(300, 254, 95, 34));
        EXPECT_EQ(it.background->pixmap().toImage(), gui::images().background_limpo.toImage());
        EXPECT_EQ(it.background->sceneBoundingRect().center(), QPointF(301, 161));
        EXPECT_EQ(message(), "");
    }

    // Runs the main loop's work until the status area shows one of `lights`, for at most
    // `timeout`; the time it took, or nothing.
    static std::optional<Clock::duration> light_within(std::initializer_list<relay::Light> lights,
                                                       Clock::duration timeout) {
        const auto begin = Clock::now();
        while (Clock::now() - begin < timeout) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            const relay::Light shown = gui::items().status->shown().light;
            for (relay::Light light : lights) {
                if (shown == light) return Clock::now() - begin;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    static void screenshot(const char* name) {
        settle();
        const QImage shot = gui::items().window->grab().toImage();
        EXPECT_TRUE(shot.save(QString::fromLatin1(TARVIK_BINARY_DIR "/") + QLatin1String(name)));
    }

    AccountService accounts_;
};

TEST_F(SignInTest, WithoutAPortOnlyTheAttemptIsRecorded) {
    set_settings(settings_with({}));
    Serial_Func::read_map_and_list_ports();
    Serial_Func::ports = {""};  // no port found at start-up: one empty entry
    gui::build_window();
    gui::show_window();
    accounts_.reset_counts();

    // "Select an Option" shown.
    press_start();
    EXPECT_EQ(message(), gui::msg_no_port);
    EXPECT_EQ(usuario.email, "ana@example.com");
    EXPECT_EQ(usuario.password, "s3cret");

    // The single empty entry chosen, and empty fields: still recorded, with an empty e-mail.
    choose(0);
    gui::items().entry0->clear();
    gui::items().entry1->clear();
    press_start();
    EXPECT_EQ(message(), gui::msg_no_port);
    EXPECT_EQ(usuario.email, "");

    EXPECT_EQ(accounts_.counts().total, 0);
    const auto rows = rig::query("SELECT sobrenome, nome FROM usuarios ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "ana@example.com");
    EXPECT_EQ(rows[0][1], "IoT");
    EXPECT_EQ(rows[1][0], "");
    EXPECT_EQ(gui::screen(), gui::Screen::login);
}

TEST_F(SignInTest, FailedPressesEachRecordAnAttemptAndClearTheLastMessage) {
    PtyBoard board;
    start(settings_with({board.path()}));

    press_start();  // no port chosen
    EXPECT_EQ(message(), gui::msg_no_port);

    choose_port(board.path());
    gui::items().entry1->setText(QStringLiteral("wrong"));
    press_start();
    EXPECT_EQ(message(), gui::msg_wrong_login);
    EXPECT_GE(accounts_.counts().token, 1);

    gui::items().entry0->setText(QStringLiteral("nobody@example.com"));
    gui::items().entry1->setText(QStringLiteral("s3cret"));
    press_start();
    EXPECT_EQ(message(), gui::msg_wrong_login);

    // The account service gone: no result, the failure's text on the console, its reason shown.
    accounts_.stop();
    clear_lines();
    press_start();
    EXPECT_TRUE(message().starts_with("Account service unreachable /")) << message();
    EXPECT_EQ(lines_with("Erro na verificação da conta").size(), 1u);

    EXPECT_EQ(attempts(), 4u);
    EXPECT_EQ(usuario.user_id, 0);
    EXPECT_EQ(gui::screen(), gui::Screen::login);
    EXPECT_FALSE(Serial_Func::port_is_open());
    EXPECT_EQ(board.received(), "");
}

TEST_F(SignInTest, SuccessShowsTheRunningScreenAndStartsTheRelay) {
    PtyBoard board;
    start(settings_with({board.path()}));
    choose_port(board.path());
    RunningPaint paint;
    gui::items().canvas->viewport()->installEventFilter(&paint);
    press_start();
    settle();

    expect_running_screen();
    EXPECT_EQ(usuario.user_id, ana_id);
    EXPECT_EQ(attempts(), 1u);
    EXPECT_TRUE(gui::relay_started());
    EXPECT_TRUE(board.wait_for("LED_ON", 10s)) << board.received();
    EXPECT_TRUE(board.wait_for("L1", 5s)) << board.received();  // the mapped String_B
    // The running screen was on the screen before the port opened: the first byte reached the
    // board only after the board's settling wait that follows the opening.
    ASSERT_TRUE(paint.at.has_value());
    ASSERT_TRUE(board.arrival(0).has_value());
    EXPECT_GT(*board.arrival(0) - *paint.at, 900ms);

    // Fechar: the port closed once, the window destroyed, at once although the worker runs.
    QPointer<QWidget> window = gui::items().window;
    const auto before = Clock::now();
    click(gui::items().b2);
    settle();
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_TRUE(window.isNull());
    EXPECT_FALSE(Serial_Func::port_is_open());
    const std::size_t sent = board.received().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(board.received().size(), sent) << "bytes reached the board after the close";
}

TEST_F(SignInTest, CloseBoxInTheRunningScreenClosesThePort) {
    PtyBoard board;
    board.set_responder([](const std::string&) { return std::optional<std::string>("#OK\n"); });
    start(settings_with({board.path()}));
    choose_port(board.path());
    press_start();
    ASSERT_TRUE(board.wait_for("LED_ON", 10s));

    QPointer<QWidget> window = gui::items().window;
    window->close();
    settle();
    EXPECT_TRUE(window.isNull());
    const auto before = Clock::now();
    gui::stop_relay_and_close_port();  // what the program does when the main loop has ended
    EXPECT_LT(Clock::now() - before, 2s);
    EXPECT_FALSE(Serial_Func::port_is_open());
    const std::size_t sent = board.received().size();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(board.received().size(), sent);
}

TEST_F(SignInTest, PortThatCannotOpenLeadsBackToSignIn) {
    PtyBoard board;
    const std::string missing = (dir() / "no-such-port").string();
    start(settings_with({missing, board.path()}));
    const std::vector<std::string> listed = entries();
    choose_port(missing);
    gui::items().entry0->setText(QStringLiteral("ana@example.com"));
    clear_lines();
    press_start();
    settle();

    EXPECT_EQ(gui::screen(), gui::Screen::login);
    EXPECT_TRUE(message().starts_with(gui::msg_port_failed)) << message();  // and its cause
    EXPECT_EQ(lines_with("Erro ao abrir a porta").size(), 1u);
    EXPECT_FALSE(gui::relay_started());
    const gui::Items& it = gui::items();
    ASSERT_TRUE(it.entry0 && it.entry1 && it.option1 && it.b0 && it.b1);
    EXPECT_FALSE(it.b2->isVisible());
    EXPECT_EQ(it.entry0->text(), "ana@example.com");
    EXPECT_EQ(it.entry1->text(), "s3cret");
    EXPECT_EQ(it.entry1->echoMode(), QLineEdit::Password);
    EXPECT_EQ(it.entry0->geometry(), QRect(30, 117, 215, 20));
    // The choice is kept as shown: a start-up entry's text, shortened.
    EXPECT_EQ(gui::Porta(), gui::shorten_port_text(missing));
    EXPECT_EQ(shown_port(), gui::Porta());
    EXPECT_EQ(entries(), listed);
    EXPECT_EQ(it.background->pixmap().toImage(), gui::images().background_img.toImage());

    // Another port, Start again: the relay runs.
    choose_port(board.path());
    press_start();
    settle();
    expect_running_screen();
    EXPECT_TRUE(board.wait_for("LED_ON", 10s)) << board.received();
    EXPECT_EQ(attempts(), 2u);
}

TEST_F(SignInTest, StatusFollowsTheBoardAndTheDatabase) {
    using relay::Light;
    PtyBoard board(dir() / "ttyBOARD");
    const auto answer = [&board] {
        board.set_responder([](const std::string& m) -> std::optional<std::string> {
            if (!m.ends_with("L1")) return std::nullopt;
            return std::string("#OK\r\n");
        });
    };
    answer();
    start(settings_with({}));
    // The link's path is longer than a start-up entry keeps: chosen after a refresh, in full.
    gui::set_port_listing([&board] { return std::vector<std::string>{board.path()}; });
    gui::Atualiza_Lista_Portas();
    choose_port(board.path());
    press_start();
    ASSERT_TRUE(gui::relay_started()) << message();
    ASSERT_TRUE(gui::items().status->isVisible());

    // Cycles complete: green, with what was sent and what came back.
    ASSERT_TRUE(light_within({Light::green}, 20s));
    ASSERT_TRUE(light_within({Light::green}, 5s));
    const relay::StatusSnapshot& shown = gui::items().status->shown();
    for (auto until = Clock::now() + 10s; shown.last_reply != "#OK" && Clock::now() < until;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(shown.last_reply, "#OK");
    EXPECT_EQ(shown.reply_column, "String_C");
    EXPECT_EQ(shown.last_command, "LED_ON");
    EXPECT_TRUE(shown.board_connected && shown.database_ok);
    EXPECT_GE(shown.cycles_last_minute, 1);
    screenshot("screen-running.png");

    // A String_B that the map does not hold: amber, naming the value and the file, until a
    // cycle sends its pair again.
    rig::exec("UPDATE comando SET String_B = 'MOTOR9' WHERE id_usuario = ?",
              {std::to_string(ana_id)});
    ASSERT_TRUE(light_within({Light::amber}, 10s));
    EXPECT_EQ(shown.map_problem, "'MOTOR9' is not in String_B2Microcontrolador.txt");
    EXPECT_NE(gui::items().status->toolTip().toStdString().find(shown.map_problem),
              std::string::npos);
    screenshot("screen-running-map.png");
    rig::exec("UPDATE comando SET String_B = 'LED' WHERE id_usuario = ?", {std::to_string(ana_id)});
    ASSERT_TRUE(light_within({Light::green}, 10s));
    EXPECT_EQ(shown.map_problem, "");

    // The board unplugged: amber within 2.5 s; plugged in again: green.
    board.unplug();
    const auto amber = light_within({Light::amber}, 2500ms);
    ASSERT_TRUE(amber) << "still " << relay::light_name(gui::items().status->shown().light);
    EXPECT_FALSE(gui::items().status->shown().board_connected);
    screenshot("screen-running-amber.png");
    board.replug();
    answer();
    EXPECT_TRUE(light_within({Light::green}, 20s));

    // The database halted: amber or red; once nothing has completed for 10 s, red; resumed: green.
    tarvik::db_rig::halt();
    EXPECT_TRUE(light_within({Light::amber, Light::red}, 40s));
    EXPECT_TRUE(light_within({Light::red}, 40s));
    screenshot("screen-running-red.png");
    tarvik::db_rig::resume();
    EXPECT_TRUE(light_within({Light::green}, 60s));
}

// The account service answers slowly: the window keeps answering, and a close meanwhile leaves
// no port open and no relay running, whether it comes during the account check or while the
// port is being opened.
TEST_F(SignInTest, SlowSignInKeepsTheWindowAnsweringAndYieldsToAClose) {
    for (const bool during_check : {true, false}) {
        SCOPED_TRACE(during_check ? "closed during the account check"
                                  : "closed while the port opens");
        PtyBoard board;
        start(settings_with({board.path()}));
        choose_port(board.path());
        accounts_.set_delay(during_check ? 0.8 : 0);

        const auto clicked = Clock::now();
        click(gui::items().b0);
        EXPECT_LT(Clock::now() - clicked, 100ms);
        EXPECT_FALSE(gui::items().b0->isEnabled());
        EXPECT_EQ(message(), gui::msg_signing_in);

        QWidget* window = gui::items().window;
        const QPoint origin = window->pos();
        const auto until = Clock::now() + (during_check ? 1500ms : 0ms);
        int step = 0;
        do {  // moves and repaints answer at once while the check waits on the service
            const auto begin = Clock::now();
            window->move(origin + QPoint(++step, 0));
            window->repaint();
            QCoreApplication::processEvents();
            EXPECT_LT(Clock::now() - begin, 100ms);
            EXPECT_EQ(window->pos(), origin + QPoint(step, 0));
            std::this_thread::sleep_for(20ms);
        } while (Clock::now() < until);

        if (!during_check) {  // wait for the running screen: the port is now being opened
            const auto deadline = Clock::now() + 30s;
            while (gui::screen() != gui::Screen::running && Clock::now() < deadline) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            ASSERT_EQ(gui::screen(), gui::Screen::running);
        }
        EXPECT_TRUE(gui::signing_in());

        const auto closing = Clock::now();
        window->close();  // the close box; then what the program does after the main loop
        settle();
        gui::stop_relay_and_close_port();
        EXPECT_LT(Clock::now() - closing, 1s);
        ASSERT_TRUE(wait_sign_in(60));
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(Serial_Func::port_is_open());
        EXPECT_FALSE(relay::running());
        EXPECT_FALSE(gui::relay_started());
        EXPECT_EQ(board.received(), "");
        TearDown();
        SetUp();
    }
}

// Every press that ends without the relay running says why in the window, with what mends it;
// a database failure of the same press is told below it.
TEST_F(SignInTest, FailedStartSaysWhyInTheWindow) {
    using Kind = AccountService::Kind;
    using Failure = AccountService::Failure;
    const std::string service = "https://127.0.0.1:" + std::to_string(accounts_.port());
    const std::string key_account = client_email_of(accounts_.key_file());
    const Settings rig_settings = settings_with({});
    const std::string db_at = rig_settings.db_host + ":" + std::to_string(rig_settings.db_port);
    struct Case {
        const char* what;
        // Changes the settings and the rigs; may give the port to choose instead of the board's.
        std::function<std::optional<std::string>(Settings&, PtyBoard&)> arrange;
        std::vector<std::string> shown;
        bool as_plain_user = false;
        const char* screenshot = nullptr;  // for the docs
    };
    int held = -1;  // a second holder of the board's port lock
    const std::vector<Case> cases = {
        {"account service answers nothing",
         [&](Settings&, PtyBoard&) {
             accounts_.fail(Kind::token, Failure::drop);
             return std::nullopt;
         },
         {"Account service did not answer / Serviço de contas não respondeu", service + "/token"}},
        {"key refused",
         [&](Settings& s, PtyBoard&) {
             s.service_account_key = accounts_.other_key_file().string();
             return std::nullopt;
         },
         {"Account service refused the key",
          "New key for it in service_account_key:", client_email_of(accounts_.other_key_file())}},
        {"sheet not shared with the key",
         [&](Settings&, PtyBoard&) {
             accounts_.fail(Kind::spreadsheet, Failure::http403);
             return std::nullopt;
         },
         {"Sheet not shared with the key / Planilha não compartilhada com a chave",
          "Share the sheet (Viewer) with:", key_account}},
        {"no such sheet",
         [&](Settings& s, PtyBoard&) {
             s.sheet_key = "no-such-sheet";
             return std::nullopt;
         },
         {"Account sheet not found", "sheet_key", "no-such-sheet"}},
        {"key file missing",
         [&](Settings& s, PtyBoard&) {
             s.service_account_key = (dir() / "missing.json").string();
             return std::nullopt;
         },
         {"Service-account key unusable", "service_account_key", "missing.json"}},
        {"port missing",
         [&](Settings& s, PtyBoard&) {
             s.extra_ports = {"/nonexistent/ttyGONE"};  // short: shown whole
             return s.extra_ports[0];
         },
         {"Port could not be opened / Não foi possível abrir a porta",
          "Plug the board in and refresh the list:", "/nonexistent/ttyGONE"}},
        {"port held by another program",
         [&](Settings&, PtyBoard& board) {
             held = ::open(board.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
             EXPECT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
             return std::nullopt;
         },
         {"Port could not be opened", "Held by another program; close it:",
          "test_app_signin (pid " + std::to_string(getpid()) + ")"}},
        {"port not permitted",
         [&](Settings&, PtyBoard& board) {
             EXPECT_EQ(::chown(board.slave_path().c_str(), 65534, 65534), 0);
             EXPECT_EQ(::chmod(board.slave_path().c_str(), 0600), 0);
             return std::nullopt;
         },
         {"Port could not be opened",
          "Not permitted: join the group dialout, then log out "
          "and in again:",
          "sudo usermod -aG dialout root"},
         true,
         "screen-login-port-reason.png"},
        {"database with TLS refused, and no port chosen",
         [&](Settings& s, PtyBoard&) {
             s.db_tls = tarvik::DbTls::required;
             return std::string(gui::no_port_chosen);
         },
         {std::string(gui::msg_no_port), "Also: Database TLS failed: db_tls, db_tls_ca",
          "at " + db_at}},
        {"nothing listens at the database's port, and a wrong password",
         [&](Settings& s, PtyBoard&) {
             s.db_port = rig::unused_port();
             s.login_password = "wrong";
             return std::nullopt;
         },
         {std::string(gui::msg_wrong_login), "Also: Database not reachable: db_host, db_port",
          "nothing answers at 127.0.0.1:"}},
        // From here on the account service is stopped.
        {"account service unreachable",
         [&](Settings&, PtyBoard&) {
             accounts_.stop();
             return std::nullopt;
         },
         {"Account service unreachable / Serviço de contas inacessível",
          "Check the network and try again:", service + "/token"}},
        {"wrong database password, and the service unreachable",
         [&](Settings& s, PtyBoard&) {
             s.db_password = "wrong";
             accounts_.stop();
             return std::nullopt;
         },
         {"Account service unreachable", "Also: Database refused db_user/db_password",
          "at " + db_at},
         false,
         "screen-login-reason.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.as_plain_user && geteuid() != 0) continue;  // only root can take the port away
        PtyBoard board;
        Settings s = settings_with({board.path()});
        const std::optional<std::string> port = c.arrange(s, board);
        start(s);
        if (port != std::string(gui::no_port_chosen)) choose_port(port.value_or(board.path()));
        {
            std::optional<WithoutFileOverride> plain;
            if (c.as_plain_user) plain.emplace();
            press_start();
        }
        settle();
        EXPECT_EQ(gui::screen(), gui::Screen::login);
        EXPECT_FALSE(gui::relay_started());
        const std::string shown = unwrapped(gui::shown_message());
        for (const std::string& needle : c.shown) {
            EXPECT_NE(shown.find(unwrapped(needle)), std::string::npos)
                << needle << "\nshown: " << shown;
        }
        // The message fits the panel: six lines at most, the line to copy selectable.
        const std::string lines = gui::shown_message();
        EXPECT_LE(std::count(lines.begin(), lines.end(), '\n') + 1, 6) << lines;
        EXPECT_GE(gui::items().msg_erro->sceneBoundingRect().top(), 170);
        if (gui::items().msg_detail->isVisible()) {
            EXPECT_TRUE(gui::items().msg_detail->isReadOnly());
            EXPECT_NE(lines.find(gui::items().msg_detail->text().toStdString()), std::string::npos);
        }
        if (c.screenshot != nullptr) screenshot(c.screenshot);
        if (held >= 0) ::close(held);
        held = -1;
        accounts_.clear_failures();
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace tarvik::test
