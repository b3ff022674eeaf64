// tarvik-iot: the bridge between the user's command row in the cloud database and the board on a
// serial port. Start-up runs on the main thread in a fixed order, then the window's main loop.
// `tarvik-iot --headless` replaces itself at once with tarvik-iot-headless, so a bridge without
// a window never loads the window toolkit.
#include <unistd.h>

#include <QApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/window.h"
#include "common/console.h"
#include "common/secret_files.h"
#include "common/settings.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"
#include "store/host_list.h"

namespace {

double now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// For start-up measurements: TARVIK_QUIT_WHEN_SHOWN set, the program prints one line once the
// window is first painted and ends.
void quit_when_shown() {
    std::puts("Janela mostrada");
    std::fflush(stdout);
    QApplication::quit();
}

// Runs tarvik-iot-headless in place of this process: the one beside this program, else the one
// in ../libexec/tarvik-iot/ (the installed layout). Returns only when neither can be run.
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

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output loses console lines; it must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::string_view(argv[1]) == "--headless") return exec_headless();
    // 1. The one User record, with no field set; 2. the e-mail clock, 61 s in the past.
    tarvik::usuario = tarvik::User{};
    relay::start = now() - 61.0;

    // The settings come just before the device link, whose first listing needs extra_ports.
    try {
        tarvik::set_settings(tarvik::load_settings("settings.toml"));
        MySQL_Func::check_settings(tarvik::settings());
    } catch (const tarvik::SettingsError& e) {
        tarvik::console::line({e.what()});
        return 2;
    }
    for (const std::string& warning :
         tarvik::secret_file_warnings("settings.toml", tarvik::settings().service_account_key)) {
        tarvik::console::line({warning});
    }

    // 3. The device link: port object, String_B map, first port listing.
    try {
        Serial_Func::start_link();
    } catch (const datafiles::LiteralError& e) {
        tarvik::console::line({e.what()});
        return 1;
    }

    // 4. The store and the account check have no start-up work.
    // 6. The window, in the sign-in screen; 7. the main loop.
    QApplication app(argc, argv);
    try {
        gui::build_window();
    } catch (const gui::ImageError& e) {
        tarvik::console::line({"Erro ao carregar a imagem:", e.what()});
        return 1;
    }
    gui::show_window(std::getenv("TARVIK_QUIT_WHEN_SHOWN") ? quit_when_shown : nullptr);
    QApplication::exec();

    // 8. Close the port unless Fechar did, and end.
    return gui::finish();
}
