// The board chosen at sign-in, through the real window against the rigs (the MariaDB server, the
// local account service) and pty boards named by the links udev would keep, in a private
// /dev/serial (tests/support/devserial): the board relayed with last chosen again at the next
// start under whatever node it has then, nothing chosen when nothing usable is remembered, and a
// board swapped between the list and Start never opened.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/last_board.h"
#include "app/port_text.h"
#include "common/user.h"
#include "tests/app/window_fixture.h"
#include "tests/support/accounts/account_rig.h"
#include "tests/support/devserial/dev_serial.h"
#include "tests/support/mariadb/db_rig.h"

namespace tarvik::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace rig = tarvik::db_rig;
using tarvik::testing::UdevBoard;

constexpr const char* kUno = "usb-Arduino_Uno_8573531-if00";
constexpr const char* kOther = "usb-Arduino_Uno_9999999-if00";
constexpr const char* kSocket1 = "pci-0000:00:14.0-usb-0:1:1.0";
constexpr const char* kSocket2 = "pci-0000:00:14.0-usb-0:2:1.0";

class BoardChoiceTest : public WindowTest {
  protected:
    void SetUp() override {
        tarvik::testing::clear_dev_serial();
        WindowTest::SetUp();
        rig::reset();
        accounts_.set_sheet(
            "Contas", {{"Nome", "E-mail", "", "Senha"}, {"Ana", "ana@example.com", "", "s3cret"}});
        rig::insert_comando(2, "LED_ON", "LED", std::nullopt, std::nullopt);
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

    // The program ends: the relay stopped, the port closed, the window gone. start() is the next
    // start in the same working directory.
    static void end_program() {
        gui::stop_relay_and_close_port();
        delete gui::items().window.data();
        settle();
    }

    static std::string remembered() {
        std::ifstream in(last_board::kFile);
        std::string line;
        std::getline(in, line);
        return line;
    }

    AccountService accounts_;
};

TEST_F(BoardChoiceTest, SecondStartChoosesTheBoardUnderItsNewNode) {
    UdevBoard uno(kUno, kSocket1);
    const std::string first_node = uno.node();
    start(settings_with({first_node}));
    EXPECT_EQ(gui::Porta(), "Select an Option");  // nothing remembered yet
    choose(index_of(first_node));
    press_start();
    ASSERT_EQ(gui::screen(), gui::Screen::running) << gui::shown_message();
    ASSERT_TRUE(uno.pty().wait_for("LED_ON", 10s)) << uno.pty().received();
    EXPECT_EQ(remembered(), uno.by_id());

    // Back under another node, and another board of the same kind at the old one, listed first.
    end_program();
    uno.plug_elsewhere();
    UdevBoard other(kOther, kSocket2);
    ASSERT_NE(uno.node(), first_node);
    ASSERT_EQ(other.node(), first_node);
    const std::size_t before = uno.pty().received().size();
    start(settings_with({other.node(), uno.node()}));
    EXPECT_EQ(gui::Porta(), gui::shorten_port_text(uno.node()));
    EXPECT_EQ(shown_port(), gui::Porta());

    // The password and Start only.
    press_start();
    ASSERT_EQ(gui::screen(), gui::Screen::running) << gui::shown_message();
    EXPECT_TRUE(uno.pty().wait_for_bytes(before + 8, 10s)) << uno.pty().received();
    EXPECT_EQ(other.pty().received(), "");
    EXPECT_EQ(remembered(), uno.by_id());

    // Still chosen at a later start when it is listed by its own name, a long one, too.
    end_program();
    start(settings_with({other.node(), uno.by_id()}));
    EXPECT_EQ(gui::Porta(), gui::shorten_port_text(uno.by_id()));
}

TEST_F(BoardChoiceTest, NothingUsableRememberedChoosesNothing) {
    UdevBoard uno(kUno, kSocket1);
    const Settings settings = settings_with({uno.node()});
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"no file", [] {}},
        {"an empty file", [] { std::ofstream(last_board::kFile); }},
        {"not a path", [] { std::ofstream(last_board::kFile) << "usb-Arduino\n"; }},
        {"two lines", [&] { std::ofstream(last_board::kFile) << uno.by_id() << "\nx\n"; }},
        {"control bytes", [&] { std::ofstream(last_board::kFile) << uno.by_id() << "\x01\n"; }},
        {"a folder", [] { fs::create_directory(last_board::kFile); }},
        {"a board not listed now",
         [] { std::ofstream(last_board::kFile) << "/dev/serial/by-id/" << kOther << "\n"; }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        std::error_code ignored;
        fs::remove_all(last_board::kFile, ignored);
        make();
        start(settings);
        EXPECT_EQ(gui::Porta(), "Select an Option");
        EXPECT_GE(index_of(uno.node()), 0);
    }
}

TEST_F(BoardChoiceTest, ABoardSwappedAfterTheListIsNeverOpened) {
    UdevBoard uno(kUno, kSocket1);
    const std::string node = uno.node();
    start(settings_with({node}));
    click(gui::items().b1);  // the refresh chooses the first entry: the named port
    ASSERT_EQ(gui::Porta(), node);

    // Unplugged; another board takes its node.
    uno.unplug();
    UdevBoard other(kOther, kSocket2);
    ASSERT_EQ(other.node(), node);
    clear_lines();
    press_start();

    EXPECT_EQ(gui::screen(), gui::Screen::login);
    std::string shown = gui::shown_message();
    std::replace(shown.begin(), shown.end(), '\n', ' ');  // the lines as wrapped, joined
    EXPECT_TRUE(shown.starts_with("Port could not be opened / Não foi possível abrir a porta"))
        << shown;
    EXPECT_NE(shown.find("The board at this port changed: refresh the list and choose again."),
              std::string::npos)
        << shown;
    const std::vector<std::string> failed = lines_with("Erro ao abrir a porta:");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find(uno.by_id()), std::string::npos) << failed[0];
    EXPECT_FALSE(Serial_Func::port_is_open());
    EXPECT_FALSE(gui::relay_started());
    EXPECT_FALSE(fs::exists(last_board::kFile));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(other.pty().received(), "");

    // Refreshed, the list shows the board that is there now, and Start opens it.
    click(gui::items().b1);
    press_start();
    ASSERT_EQ(gui::screen(), gui::Screen::running) << gui::shown_message();
    EXPECT_TRUE(other.pty().wait_for("LED_ON", 10s)) << other.pty().received();
    EXPECT_EQ(remembered(), other.by_id());
}

}  // namespace
}  // namespace tarvik::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The mount namespace is set up while this is the only thread.
    if (!GTEST_FLAG_GET(list_tests)) tarvik::testing::PrivateDevSerial().SetUp();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
