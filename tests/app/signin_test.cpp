// The Start button's flow against the real rigs: the MariaDB server (usuarios rows, the command
// row), the local account service (the account check, request counts) and a pty board.
#include <QGraphicsPixmapItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLineEdit>
#include <QWidget>
#include <chrono>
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
    Serial_Func::start_link();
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

    // The account service gone: no result, the failure's text on the console, no message left.
    accounts_.stop();
    clear_lines();
    press_start();
    EXPECT_EQ(message(), "");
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
    gui::close_port();  // what the program does when the main loop has ended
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
    EXPECT_EQ(message(), gui::msg_port_failed);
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
        gui::close_port();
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

}  // namespace
}  // namespace tarvik::test
