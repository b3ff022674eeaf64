// The reader and the text form hold no state: many threads may use them at once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/literal.h"

TEST(DataFilesThreads, ParseAndTextFormAtOnce) {
    // Numbers out of a double's range take their own path; texts take the printable test.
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

TEST(DataFilesThreads, CopiesOfOneValueUsedAndDroppedOnManyThreads) {
    // The threads share the value's block through their copies; the last one to drop its copy
    // frees it, whichever thread that is.
    std::optional<datafiles::LiteralValue> value =
        datafiles::parse_literal("{'a': [1, 2, 'x\\ty'], 'b': {'c': None}}");
    const std::string expected = text_form(*value);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t, copy = *value]() mutable {
            for (int i = 0; i < 200; ++i) {
                const datafiles::LiteralValue again = copy;                // shares the block
                const datafiles::LiteralValue part = copy.at("a").copy();  // a block of its own
                if (text_form(again) != expected || part.size() != 3) ++mismatches[t];
            }
            copy = datafiles::LiteralValue();
        });
    }
    value.reset();
    for (std::thread& thread : threads) thread.join();
    for (int count : mismatches) EXPECT_EQ(count, 0);
}
