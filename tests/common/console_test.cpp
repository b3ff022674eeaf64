/*
 * Checks how console lines are joined, written by several threads, filtered between cycles and
 * written in a forked child. The tests put their own sink in the console and compare what reaches
 * it with the expected lines. The sink and the cycle mode outlive a single test, so a test that
 * sets them puts the defaults back: an empty sink and `CycleLines::every`. The fixture plays one
 * fixed sequence of calls in both modes, so the two expected lists differ only through the mode.
 */
#include "common/console.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using tarvik::console::CycleLines;
using Lines = std::vector<std::string>;

TEST(Console, PiecesJoinedByOneBlank) {
    // The first piece already ends in a blank and joining adds another, hence the two blanks. An
    // empty piece still gets its separator, as the next check shows.
    EXPECT_EQ(tarvik::console::join({"Serial = ", "#OK"}), "Serial =  #OK");
    EXPECT_EQ(tarvik::console::join({"Serial = ", ""}), "Serial =  ");
    EXPECT_EQ(tarvik::console::join({"A"}), "A");
}

TEST(Console, LinesOfTwoThreadsStayWhole) {
    std::vector<std::string> seen;
    // The vector has no lock of its own: the test relies on the console calling the sink for one
    // line at a time.
    tarvik::console::set_sink([&](const std::string& l) { seen.push_back(l); });
    auto writer = [] {
        for (int i = 0; i < 200; ++i) tarvik::console::line({"String_A = ", "abc"});
    };
    std::thread a(writer), b(writer);
    a.join();
    b.join();
    // The sink holds a reference to `seen`, so it must be gone before the vector is destroyed.
    tarvik::console::set_sink({});
    ASSERT_EQ(seen.size(), 400u);
    for (const auto& l : seen) EXPECT_EQ(l, "String_A =  abc");
}

// Two cycles of a steady bridge whose database then fails twice, in each mode.
class CycleLinesTest : public testing::Test {
  protected:
    void TearDown() override {
        tarvik::console::set_cycle_lines(CycleLines::every);
        tarvik::console::set_sink({});
    }

    // Plays the sequence in `mode` and returns what was written: two equal cycles, one changed
    // Serial state, an emptied control state, two rounds of failures, then control "A" again.
    Lines run(CycleLines mode) {
        Lines seen;
        tarvik::console::set_sink([&](const std::string& l) { seen.push_back(l); });
        tarvik::console::set_cycle_lines(mode);
        const Lines row = {"String_A =  LED_ON", "String_B =  1", "String_C =  #S",
                           "String_D =  None"};
        for (int cycle = 0; cycle < 2; ++cycle) {
            tarvik::console::state("row", row);
            tarvik::console::state("control", {"A"});
            tarvik::console::state("Serial", {"Serial =  #ok"});
        }
        tarvik::console::state("Serial", {"Serial =  #ok2"});
        // An empty state writes nothing but still replaces the remembered one. Without this step
        // the last "A" would equal the previous control state, and the `changes` mode would not
        // write it.
        tarvik::console::state("control", {});
        for (int failure = 0; failure < 2; ++failure) {
            tarvik::console::failure({"Erro ao acessar tabela MySQL", "gone"});
            tarvik::console::warning({"Nenhuma linha em comando para o usuario", "3"});
            // A plain line is neither a state nor a failure, so it appears in both rounds even in
            // the `changes` mode, where the repeated failure and warning are dropped.
            tarvik::console::line({"Placa reconectada"});
        }
        tarvik::console::state("control", {"A"});
        tarvik::console::set_sink({});
        return seen;
    }
};

TEST_F(CycleLinesTest, EveryWritesEachLineAsItComes) {
    const Lines cycle = {
        "String_A =  LED_ON", "String_B =  1", "String_C =  #S", "String_D =  None", "A",
        "Serial =  #ok"};
    Lines expected = cycle;
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    expected.push_back("Serial =  #ok2");
    for (int failure = 0; failure < 2; ++failure) {
        expected.insert(expected.end(),
                        {"Erro ao acessar tabela MySQL gone",
                         "Nenhuma linha em comando para o usuario 3", "Placa reconectada"});
    }
    expected.push_back("A");
    EXPECT_EQ(run(CycleLines::every), expected);
}

TEST_F(CycleLinesTest, ChangesWritesStatesWhenTheyChangeAndARepeatedFailureOnce) {
    EXPECT_EQ(run(CycleLines::changes),
              (Lines{"String_A =  LED_ON", "String_B =  1", "String_C =  #S", "String_D =  None",
                     "A", "Serial =  #ok", "Serial =  #ok2", "Erro ao acessar tabela MySQL gone",
                     "Nenhuma linha em comando para o usuario 3", "Placa reconectada",
                     "Placa reconectada", "A"}));
}

// The sign-in runs in a child made by fork() while other threads may be writing lines: the
// child must find the console's lock free.
TEST(Console, AChildMadeWhileAnotherThreadWritesCanWrite) {
    tarvik::console::set_sink([](const std::string&) {});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) tarvik::console::line({"Serial = ", "x"});
    });
    // One fork may miss the moment at which the writer holds the lock, so it is tried 50 times.
    // The child has only the forking thread: a lock copied while held by the writer would never be
    // released there.
    for (int i = 0; i < 50; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            tarvik::console::line({"from the child"});
            // Ends the child at once, without exit handlers or the rest of the test run.
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        pid_t done = 0;
        // Waits up to 500 times 10 ms, about 5 s. WNOHANG makes waitpid return 0 while the child
        // still runs, so a hung child cannot block the test.
        for (int wait = 0; wait < 500 && done == 0; ++wait) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            kill(child, SIGKILL);
            // Collects the killed child so that no zombie stays. `done` is still 0, so the check
            // below reports the hang.
            waitpid(child, &status, 0);
        }
        EXPECT_EQ(done, child) << "the child hung on the console's lock";
    }
    stop = true;
    writer.join();
    tarvik::console::set_sink({});
}

}  // namespace
