/*
 * Gives a window test a temporary working directory, captures its console lines and drives the
 * real widgets. SetUp prepares the directory and the line sink, start applies the settings and
 * only then lists ports and builds the window, and TearDown undoes it all, ending background work
 * before the window goes. The helpers reach the widgets through gui::items(), so a window must
 * have been built before they are called.
 */
#include "tests/app/window_fixture.h"

#include <unistd.h>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace tarvik::test {

namespace {

std::string unescape(const QString& label) {
    // Works on a copy because QString::replace edits in place; a label "/tmp/a&&b" comes back as
    // "/tmp/a&b".
    QString text = label;
    return text.replace(QStringLiteral("&&"), QStringLiteral("&")).toStdString();
}

}  // namespace

void WindowTest::SetUp() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/tarvik-app-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::create_directory_symlink(fs::path(TARVIK_SOURCE_DIR) / "Templates", dir_ / "Templates");
    std::ofstream(dir_ / "String_B2Microcontrolador.txt") << "{'LED': 'L1', 'MOTOR': 'M2'}\n";
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    // The sink holds this fixture's address, so TearDown has to replace it before the fixture is
    // destroyed.
    console::set_sink([this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

void WindowTest::TearDown() {
    gui::stop_relay_and_close_port();
    wait_sign_in();
    gui::set_port_listing({});
    // A test may already have closed the window; the pointer is then null and delete does nothing.
    delete gui::items().window.data();
    settle();
    console::set_sink({});
    fs::current_path(old_cwd_);
    std::error_code ignored;
    // Templates is a symlink here, and remove_all removes the link without following it into the
    // source tree.
    fs::remove_all(dir_, ignored);
}

Settings WindowTest::base_settings() {
    Settings s;
    s.db_host = "127.0.0.1";
    s.db_port = 1;  // refused at once
    s.db_name = "tarvik";
    s.db_user = "tarvik";
    s.db_password = "x";
    s.sheet_key = "sheet";
    s.service_account_key = "missing-key.json";
    s.sheets_api_url = "https://127.0.0.1:1/v4";
    s.login_email = "ana@example.com";
    s.login_password = "s3cret";
    return s;
}

void WindowTest::start(const Settings& settings) {
    set_settings(settings);
    Serial_Func::read_map_and_list_ports();
    gui::build_window();
    gui::show_window();
    settle();
}

std::vector<std::string> WindowTest::entries() const {
    std::vector<std::string> texts;
    for (QAction* action : gui::items().option1_menu->actions()) {
        texts.push_back(unescape(action->text()));
    }
    return texts;
}

void WindowTest::choose(int index) const {
    // The index must be valid: -1 from index_of may not be passed on.
    gui::items().option1_menu->actions().at(index)->trigger();
}

int WindowTest::index_of(const std::string& text) const {
    const std::vector<std::string> listed = entries();
    const auto at = std::find(listed.begin(), listed.end(), text);
    return at == listed.end() ? -1 : static_cast<int>(at - listed.begin());
}

std::string WindowTest::shown_port() const {
    return unescape(gui::items().option1->text());
}

void WindowTest::click(QPushButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowTest::press_start() {
    click(gui::items().b0);
    EXPECT_TRUE(wait_sign_in());
}

bool WindowTest::wait_sign_in(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (gui::signing_in()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    settle();
    return true;
}

void WindowTest::settle() {
    QCoreApplication::processEvents();
    // processEvents alone can leave deleteLater objects alive when no event loop is running, so
    // their deletion is forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<std::string> WindowTest::lines() const {
    // The copy is made under the lock, so callers can walk it while other threads still write
    // lines.
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> WindowTest::lines_with(const std::string& needle) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        if (line.find(needle) != std::string::npos) found.push_back(line);
    }
    return found;
}

void WindowTest::clear_lines() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace tarvik::test
