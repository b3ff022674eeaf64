// tarvik-iot-headless: the bridge without a window, and without the window toolkit in memory.
// `tarvik-iot --headless` starts it; it takes no arguments of its own ("--headless" is allowed).
#include <cstdio>
#include <string_view>

#include "app/headless.h"

int main(int argc, char** argv) {
    if (argc > 2 || (argc == 2 && std::string_view(argv[1]) != "--headless")) {
        std::fprintf(stderr, "usage: tarvik-iot-headless (or tarvik-iot --headless)\n");
        return 2;
    }
    tarvik::run_headless();
}
