// The reader and the text form hold no state: many threads may use them at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "datafiles/literal.h"

TEST(DataFilesThreads, ParseAndTextFormAtOnce) {
    // Numbers out of the usual range take the locale-bound path; texts take the printable test.
    const std::string input =
        "{'a': [1e999, 1e-400, 0.1, '\\u00a0\\u2028\\U0001F600'], None: {True: 'x' * 0}}";
    const std::string good = "[" + std::string(50, '[') + "1e999, '\\ue000'" +
                             std::string(50, ']') + ", {1: 'a', 1: 'b'}]";
    const std::string expected = text_form(datafiles::parse_literal(good));
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (text_form(datafiles::parse_literal(good)) != expected) ++mismatches[t];
                try {
                    datafiles::parse_literal(input);
                    ++mismatches[t];  // '*' is refused
                } catch (const datafiles::LiteralError&) {
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}
