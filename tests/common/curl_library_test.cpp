/*
 * Checks that libcurl is in the process only while at least one `tarvik::Curl` lease lives, with
 * nested leases and with leases taken by several threads. The process's own memory map is the
 * evidence, so nothing else in the test program may keep the library loaded.
 */
#include "common/curl_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Linux lists each mapped file in this map, so a loaded library shows up by its path.
bool curl_mapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/libcurl.so") != std::string::npos) return true;
    }
    return false;
}

TEST(CurlLibrary, LoadedWhileALeaseLivesAndUnloadedAfterTheLast) {
    ASSERT_FALSE(curl_mapped());
    {
        tarvik::Curl first;
        EXPECT_TRUE(curl_mapped());
        {
            tarvik::Curl second;
            CURL* handle = second->easy_init();
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(second->easy_setopt(handle, CURLOPT_URL, "https://example.invalid/"),
                      CURLE_OK);
            second->easy_cleanup(handle);
        }
        EXPECT_TRUE(curl_mapped());  // the first lease still holds it
        EXPECT_STREQ(first->easy_strerror(CURLE_OK), "No error");
    }
    // Both leases have ended with their blocks, the inner one first.
    EXPECT_FALSE(curl_mapped());
    tarvik::Curl again;  // and it loads again
    EXPECT_TRUE(curl_mapped());
}

TEST(CurlLibrary, LeasesFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 20; ++i) {
                tarvik::Curl lease;
                CURL* handle = lease->easy_init();
                EXPECT_NE(handle, nullptr);
                lease->easy_cleanup(handle);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Checked only after the joins, when all 80 leases are gone.
    EXPECT_FALSE(curl_mapped());
}

}  // namespace
