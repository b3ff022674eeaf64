#include "common/line_fold.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

using tarvik::console::LineFolder;
using tarvik::console::Moment;
using Lines = std::vector<std::string>;

const std::string kDown = "Erro ao acessar tabela MySQL Can't connect to server";
const std::string kOther = "Erro: String enviada errada";

class LineFoldTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // `seconds` after 12:00:00 UTC on both clocks.
    static Moment at(double seconds) {
        const auto offset = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds));
        const auto wall_offset = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds));
        return {std::chrono::steady_clock::time_point{} + std::chrono::hours(1) + offset,
                std::chrono::system_clock::from_time_t(1704110400) + wall_offset};
    }

    // Offers `text` every `step` s from `from` up to `to`; everything written meanwhile.
    Lines repeat(const std::string& text, double from, double to, double step) {
        Lines out;
        for (double t = from; t <= to + 1e-9; t += step) {
            for (auto& line : folder.offer(text, at(t))) out.push_back(line);
        }
        return out;
    }

    LineFolder folder;
};

TEST_F(LineFoldTest, AnOutageIsOneLineThenOneAMinuteThenWhenItStopped) {
    // One failure a second for 150 s (t = 0 .. 150).
    EXPECT_EQ(repeat(kDown, 0, 150, 1),
              (Lines{kDown, kDown + " (repeated 60 times in the last minute)",
                     kDown + " (repeated 60 times in the last minute)"}));
    // 30 repeats are pending; the line stops once it has been quiet for 5 s (3 gaps of 1 s are
    // less).
    EXPECT_EQ(folder.expire(at(154)), Lines{});
    ASSERT_TRUE(folder.next_due().has_value());
    EXPECT_EQ(folder.expire(at(155)),
              Lines{kDown + " (stopped at 12:02:30 after 30 more repeats)"});
    EXPECT_FALSE(folder.next_due().has_value());
    // Gone: the next one is news again.
    EXPECT_EQ(folder.offer(kDown, at(200)), Lines{kDown});
}

TEST_F(LineFoldTest, EachTextIsFoldedOnItsOwn) {
    Lines out;
    for (int t = 0; t <= 60; ++t) {
        for (auto& line : folder.offer(kDown, at(t))) out.push_back(line);
        if (t % 2 == 0) {
            for (auto& line : folder.offer(kOther, at(t + 0.5))) out.push_back(line);
        }
    }
    EXPECT_EQ(out, (Lines{kDown, kOther, kDown + " (repeated 60 times in the last minute)",
                          kOther + " (repeated 30 times in the last minute)"}));
    // A stopped line with nothing pending says only when.
    EXPECT_EQ(folder.expire(at(70)),
              (Lines{kDown + " (stopped at 12:01:00)", kOther + " (stopped at 12:01:00)"}));
}

TEST_F(LineFoldTest, SlowRepeatsStayFoldedAndWaitLongerBeforeTheyCountAsStopped) {
    // A failure every 11 s (a database that does not answer within its 10 s connect time-out).
    EXPECT_EQ(repeat(kDown, 0, 66, 11),
              (Lines{kDown, kDown + " (repeated 6 times in the last minute)"}));
    EXPECT_EQ(folder.expire(at(66 + 32)), Lines{});  // 3 gaps of 11 s
    EXPECT_EQ(folder.expire(at(66 + 33)), Lines{kDown + " (stopped at 12:01:06)"});
}

TEST_F(LineFoldTest, ALineSeenOnceIsReportedWhenItComesBackAndForgottenSilently) {
    EXPECT_EQ(folder.offer(kOther, at(0)), Lines{kOther});
    EXPECT_EQ(folder.expire(at(300)), Lines{});  // kept ten minutes, in case it comes again
    EXPECT_EQ(folder.offer(kOther, at(300)),
              Lines{kOther + " (repeated once in the last 5 minutes)"});
    EXPECT_EQ(folder.offer(kDown, at(301)), Lines{kDown});
    // kDown came once: forgotten after ten minutes, owing nothing. kOther's gap was 300 s: it
    // counts as stopped after three of them.
    EXPECT_EQ(folder.expire(at(301 + 600)), Lines{});
    EXPECT_EQ(folder.expire(at(300 + 900)), Lines{kOther + " (stopped at 12:05:00)"});
    EXPECT_FALSE(folder.next_due().has_value());
}

TEST_F(LineFoldTest, BeyondItsCapacityNewTextsAreWrittenUnfolded) {
    for (std::size_t i = 0; i < LineFolder::kMaxLines; ++i) {
        EXPECT_EQ(folder.offer("Erro " + std::to_string(i), at(0)).size(), 1u);
    }
    EXPECT_EQ(folder.offer("Erro extra", at(1)), Lines{"Erro extra"});
    EXPECT_EQ(folder.offer("Erro extra", at(2)), Lines{"Erro extra"});
    EXPECT_EQ(folder.offer("Erro 0", at(2)), Lines{});  // still folded
}

}  // namespace
