// Shared set-up of the serial link's tests: a working directory of their own holding the String_B
// map, the link started afresh there, and the console lines captured; the port is shut at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "device/Serial_Func.h"

namespace device_test {

class LinkTest : public ::testing::Test {
  protected:
    // `name` tells the working directories of the suites apart; `map` is the String_B map.
    LinkTest(std::string name, std::string map) : name_(std::move(name)), map_(std::move(map)) {}

    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tarvik-" + name_ + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        write_map(map_);
        Serial_Func::read_map_and_list_ports();
        tarvik::console::set_sink([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }

    void TearDown() override {
        Serial_Func::close_port();
        tarvik::console::set_sink({});
        std::filesystem::current_path(home_);
        std::filesystem::remove_all(dir_);
    }

    void write_map(const std::string& text) {
        std::ofstream(dir_ / "String_B2Microcontrolador.txt") << text;
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::filesystem::path dir_;
    std::filesystem::path home_;

  private:
    std::string name_;
    std::string map_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace device_test
