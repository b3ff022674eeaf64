/*
 * Flushes standard output before a failure line, and empties C++ and C buffers together on
 * request.
 */
#include "service/output.h"

#include <cstdio>
#include <iostream>

namespace tarvik::service {

void fail(const std::string& text) {
    std::cout.flush();
    std::cerr << "tarvik-iot --headless: " << text << std::endl;
}

void flush_console() {
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
}

}  // namespace tarvik::service
