// Resident memory of the program's window: on the sign-in screen, then on the running screen
// with the relay running against the rigs (MariaDB server from MARIADB_RIG_DIR, the local
// account service, a pty board). Prints one line per figure, in kB.
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/window.h"
#include "common/console.h"
#include "common/settings.h"
#include "device/Serial_Func.h"
#include "tests/support/accounts/account_rig.h"
#include "tests/support/mariadb/db_rig.h"
#include "tests/support/pty/pty_board.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

void settle_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path dir = fs::temp_directory_path() / ("tarvik-rss-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::create_directory_symlink(fs::path(TARVIK_SOURCE_DIR) / "Templates", dir / "Templates");
    std::ofstream(dir / "String_B2Microcontrolador.txt") << "{'LED': 'L1'}\n";
    fs::current_path(dir);
    tarvik::console::set_sink([](const std::string&) {});  // the relay's lines are not measured

    tarvik::test::AccountService accounts;
    accounts.set_sheet("Contas", {{"Ana", "ana@example.com", "", "s3cret"}});
    tarvik::db_rig::reset();
    tarvik::db_rig::insert_comando(1, "LED_ON", "LED", std::nullopt, std::nullopt);
    tarvik::testing::PtyBoard board;
    board.set_responder([](const std::string&) { return std::optional<std::string>("#OK\n"); });

    tarvik::Settings s = tarvik::db_rig::settings();
    accounts.apply(s);
    s.login_email = "ana@example.com";
    s.login_password = "s3cret";
    s.extra_ports = {board.path()};
    tarvik::set_settings(s);

    QApplication app(argc, argv);
    Serial_Func::read_map_and_list_ports();
    gui::build_window();
    gui::show_window();
    settle_for(300ms);
    std::printf("rss_sign_in_kb %ld\n", rss_kb());

    const auto entries = gui::items().option1_menu->actions();
    entries.back()->trigger();
    QTest::mouseClick(gui::items().b0, Qt::LeftButton);
    // The sign-in runs off the GUI thread: the main loop's work goes on until it has ended.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         gui::signing_in() && std::chrono::steady_clock::now() < until;) {
        settle_for(20ms);
    }
    if (gui::screen() != gui::Screen::running || !board.wait_for("LED_ON", 10s)) {
        std::fprintf(stderr, "the relay did not start\n");
        return 1;
    }
    settle_for(3s);  // a few relay cycles
    std::printf("rss_running_kb %ld\n", rss_kb());
    std::fflush(stdout);

    gui::stop_relay_and_close_port();
    fs::current_path("/");
    fs::remove_all(dir);
    std::_Exit(0);  // the relay worker may be mid-cycle, as at the program's own end
}
