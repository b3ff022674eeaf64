// tarvik-iot: the bridge between the user's command row in the cloud database and the board on a
// serial port. Start-up runs on the main thread in a fixed order, then the window's main loop.
// `tarvik-iot --headless` replaces itself at once with tarvik-iot-headless, so a bridge without
// a window never loads the window toolkit. --help and --version answer without a display or
// settings; without a display the program says so in one line and ends with status 2.
// Settings missing or incomplete open the setup dialog (app/setup_dialog.h), as --setup always
// does; --no-setup, for scripts, ends with their message and status 2 instead.
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/setup_dialog.h"
#include "app/window.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/settings.h"
#include "startup/device_link.h"
#include "startup/exit_status.h"
#include "startup/settings_step.h"

namespace {

using tarvik::startup::code;
using tarvik::startup::ExitStatus;

constexpr const char* kUsage =
    "usage: tarvik-iot              open the window: sign in, choose the board's port, Start\n"
    "       tarvik-iot --setup      first the setup dialog: the settings, with tests of the\n"
    "                               database and the account sheet\n"
    "       tarvik-iot --no-setup   never the setup dialog: settings missing or incomplete\n"
    "                               end the program with their message and status 2\n"
    "       tarvik-iot --headless   the bridge without a window (tarvik-iot-headless)\n"
    "       tarvik-iot --help | --version\n"
    "\n"
    "Settings missing or incomplete open the setup dialog; Cancel there ends the program\n"
    "with status 2.\n"
    "\n"
    "Relays between the user's command row in the MySQL table comando and a board on a\n"
    "serial port. Reads from the working directory:\n"
    "  settings.toml                  the settings (each also as TARVIK_<KEY>, e.g.\n"
    "                                 TARVIK_DB_PASSWORD); an example with every key is\n"
    "                                 /usr/share/tarvik-iot/settings.example.toml\n"
    "  String_B2Microcontrolador.txt  the String_B map\n"
    "  message.txt, email.txt         message texts and e-mails (read when asked for)\n"
    "  Templates/                     the window's images\n"
    "From the applications menu, tarvik-iot-launcher opens the window in\n"
    "~/.local/share/tarvik-iot. Manual: man tarvik-iot.\n";

constexpr const char* kNoDisplayAdvice =
    "; to run the bridge without a window: tarvik-iot --headless";

// Without a display the window toolkit would abort; the person gets one line instead.
[[noreturn]] void no_display(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "tarvik-iot: no display to open the window on (%s)%s\n", why.c_str(),
                 kNoDisplayAdvice);
    std::_Exit(2);
}

bool set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// No platform named and no display to reach: nothing could show the window.
void check_display() {
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return;
    no_display("neither DISPLAY nor WAYLAND_DISPLAY is set");
}

// While the window toolkit looks for its display: its searching is kept quiet, and its failure
// to find one (a fatal message, which would abort) becomes no_display().
QtMessageHandler toolkit_handler = nullptr;
void display_messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        no_display(display != nullptr && *display != '\0'
                       ? std::string("cannot connect to DISPLAY ") + display
                       : std::string("the window toolkit found none"));
    }
    if (context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa")) {
        return;
    }
    if (toolkit_handler != nullptr) toolkit_handler(type, context, message);
}

// For start-up measurements: TARVIK_QUIT_WHEN_SHOWN set, the program prints one line once the
// window is first painted and ends.
void quit_when_shown() {
    std::puts("Janela mostrada");
    std::fflush(stdout);
    QApplication::quit();
}

void setup_shown() {
    std::puts("Configuração mostrada");
    std::fflush(stdout);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<QDialog*>(widget)) dialog->reject();
    }
}

// Ends the program with `status`; at once when a test of the setup dialog is still at work, so
// nothing it uses is torn down under it.
int end_with(int status) {
    std::fflush(stdout);
    if (gui::setup_tests_running()) std::_Exit(status);
    return status;
}

bool has(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i) {
        if (option == argv[i]) return true;
    }
    return false;
}

// Runs tarvik-iot-headless in place of this process: the one beside this program (the build tree
// and the installed layout), else the one in ../libexec/tarvik-iot/ (where 1.6 installed it).
// Returns only when neither can be run.
int exec_headless() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path dir = error ? std::filesystem::path(".") : self.parent_path();
    const std::filesystem::path candidates[] = {
        dir / "tarvik-iot-headless",
        dir / ".." / "libexec" / "tarvik-iot" / "tarvik-iot-headless",
    };
    int failure = ENOENT;
    for (const std::filesystem::path& program : candidates) {
        const std::string path = program.lexically_normal().string();
        char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
        execv(path.c_str(), argv);
        if (errno != ENOENT) failure = errno;
    }
    std::fprintf(stderr, "tarvik-iot --headless: cannot run %s or %s: %s\n",
                 candidates[0].lexically_normal().c_str(), candidates[1].lexically_normal().c_str(),
                 std::strerror(failure));
    return 1;
}

// The window toolkit, made when first needed: by the setup dialog, else by the window.
struct Toolkit {
    int& argc;
    char** argv;
    std::optional<QApplication> app;

    void make_application() {
        if (app) return;
        toolkit_handler = qInstallMessageHandler(display_messages);
        app.emplace(argc, argv);
        qInstallMessageHandler(toolkit_handler);
        QGuiApplication::setDesktopFileName(QStringLiteral("tarvik-iot"));  // the menu entry's icon
    }
};

// The settings, read from settings.toml and checked; when they do not serve, or when asked,
// through the setup dialog. None when the program is to end with status 2 (the settings' message
// printed).
std::optional<tarvik::Settings> settings_ready(bool setup_asked, bool no_setup, Toolkit& toolkit) {
    std::optional<tarvik::Settings> read;
    try {
        read = tarvik::startup::checked_settings("settings.toml");
    } catch (const tarvik::SettingsError& e) {
        tarvik::console::line({e.what()});
        if (no_setup) return std::nullopt;
    }
    if (read && !setup_asked) return read;
    toolkit.make_application();
    const bool quit = std::getenv("TARVIK_QUIT_WHEN_SHOWN") != nullptr;
    if (auto saved = gui::run_setup("settings.toml", quit ? setup_shown : nullptr)) {
        tarvik::console::line({"Settings saved in settings.toml"});
        return saved;
    }
    if (!read) tarvik::console::line({"Setup cancelled"});
    return read;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output loses console lines; it must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const tarvik::command_line::Program program{
        "tarvik-iot", kUsage, {"--headless", "--setup", "--no-setup"}};
    if (const auto answered = tarvik::command_line::answer(program, argc, argv)) return *answered;
    const bool setup_asked = has(argc, argv, "--setup");
    const bool no_setup = has(argc, argv, "--no-setup");
    if (has(argc, argv, "--headless")) {
        if (argc > 2) {
            std::fprintf(stderr, "tarvik-iot: --headless takes no other option\n%s", kUsage);
            return 2;
        }
        return exec_headless();
    }
    if (setup_asked && no_setup) {
        std::fprintf(stderr, "tarvik-iot: --setup and --no-setup exclude each other\n%s", kUsage);
        return 2;
    }
    check_display();
    // 1. The one User record, with no field set; 2. the e-mail clock, 61 s in the past.
    tarvik::startup::fresh_user_and_mail_clock();

    // The settings come just before the device link, whose first listing needs extra_ports.
    Toolkit toolkit{argc, argv, std::nullopt};
    auto settings = settings_ready(setup_asked, no_setup, toolkit);
    if (!settings) return end_with(code(ExitStatus::settings));
    tarvik::startup::put_in_force(std::move(*settings), tarvik::console::CycleLines::every);

    // 3. The device link: port object, String_B map, first port listing.
    if (const auto failed = tarvik::startup::load_map_and_ports()) {
        tarvik::console::line({failed->text});
        return end_with(code(failed->status));
    }

    // 4. The store and the account check have no start-up work.
    // 6. The window, in the sign-in screen; 7. the main loop.
    toolkit.make_application();
    try {
        gui::build_window();
    } catch (const gui::ImageError& e) {
        tarvik::console::failure({"Erro ao carregar a imagem:", e.what()});
        return end_with(1);
    }
    const bool quit = std::getenv("TARVIK_QUIT_WHEN_SHOWN") != nullptr;
    gui::show_window(quit ? quit_when_shown : nullptr);
    QApplication::exec();

    // 8. Close the port unless Fechar did, and end.
    return end_with(gui::finish());
}
