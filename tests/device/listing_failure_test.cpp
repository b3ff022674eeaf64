// A port listing that fails: this program brings its own sp_list_ports(), which the linker takes
// in place of libserialport's, and which fails the way the library does when the system's port
// list cannot be read. (Declared here with the library's C signature, as its header belongs to
// device/ alone: the result is the library's enum, whose SP_ERR_FAIL is -2.)
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/settings.h"
#include "device/Serial_Func.h"

struct sp_port;

extern "C" int sp_list_ports(sp_port*** list) {
    constexpr int kFail = -2;  // SP_ERR_FAIL: the reason is in errno
    *list = nullptr;
    errno = EACCES;
    return kFail;
}

namespace {

TEST(PortListing, FailureIsOneLineAndListsOnlyTheExtraPorts) {
    std::vector<std::string> lines;
    tarvik::console::set_sink([&](const std::string& line) { lines.push_back(line); });
    tarvik::Settings settings;
    settings.extra_ports = {"/dev/tarvik-board"};
    tarvik::set_settings(settings);

    EXPECT_EQ(Serial_Func::Lista_Portas(), std::vector<std::string>{"/dev/tarvik-board"});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Erro ao listar as portas seriais: ")) << lines[0];

    tarvik::set_settings(tarvik::Settings{});
    EXPECT_TRUE(Serial_Func::Lista_Portas().empty());
    EXPECT_EQ(lines.size(), 2u);
    tarvik::console::set_sink({});
}

}  // namespace
