// tarvik-iot: the bridge between the user's command row in the cloud database and the board on a
// serial port. Start-up runs on the main thread in a fixed order, then the window's main loop.
#include <QApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/headless.h"
#include "app/window.h"
#include "common/console.h"
#include "common/secret_files.h"
#include "common/settings.h"
#include "common/user.h"
#include "datafiles/literal.h"
#include "device/Serial_Func.h"
#include "relay/Relay.h"

namespace {

double agora() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// For start-up measurements: TARVIK_QUIT_WHEN_SHOWN set, the program prints one line once the
// window is first painted and ends.
void sai_quando_mostrada() {
    std::puts("Janela mostrada");
    std::fflush(stdout);
    QApplication::quit();
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output loses console lines; it must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 2 && std::string_view(argv[1]) == "--headless") tarvik::run_headless();
    // 1. The one User record, with no field set; 2. the e-mail clock, 61 s in the past.
    tarvik::usuario = tarvik::User{};
    relay::start = agora() - 61.0;

    // The settings come just before the device link, whose first listing needs extra_ports.
    try {
        tarvik::set_settings(tarvik::load_settings("settings.toml"));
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
        Serial_Func::Inicia_Serial();
    } catch (const datafiles::LiteralError& e) {
        tarvik::console::line({e.what()});
        return 1;
    }

    // 4. The store and the account check have no start-up work.
    // 6. The window, in the sign-in screen; 7. the main loop.
    QApplication app(argc, argv);
    try {
        janela::Constroi_Janela();
    } catch (const janela::ImageError& e) {
        tarvik::console::line({"Erro ao carregar a imagem:", e.what()});
        return 1;
    }
    janela::Mostra_Janela(std::getenv("TARVIK_QUIT_WHEN_SHOWN") ? sai_quando_mostrada : nullptr);
    QApplication::exec();

    // 8. Close the port unless Fechar did, and end.
    return janela::Termina();
}
