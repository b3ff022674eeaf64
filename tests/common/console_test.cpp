#include "common/console.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Console, PiecesJoinedByOneBlank) {
    EXPECT_EQ(tarvik::console::join({"Serial = ", "#OK"}), "Serial =  #OK");
    EXPECT_EQ(tarvik::console::join({"Serial = ", ""}), "Serial =  ");
    EXPECT_EQ(tarvik::console::join({"A"}), "A");
}

TEST(Console, LinesOfTwoThreadsStayWhole) {
    std::vector<std::string> seen;
    tarvik::console::set_sink([&](const std::string& l) { seen.push_back(l); });
    auto writer = [] {
        for (int i = 0; i < 200; ++i) tarvik::console::line({"String_A = ", "abc"});
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    tarvik::console::set_sink({});
    ASSERT_EQ(seen.size(), 400u);
    for (const auto& l : seen) EXPECT_EQ(l, "String_A =  abc");
}

}  // namespace
