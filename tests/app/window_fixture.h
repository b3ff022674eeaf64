// A working directory with the window's images and map file, the settings, captured console
// lines and helpers that drive the real widgets.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/window.h"
#include "common/console.h"
#include "common/settings.h"
#include "device/Serial_Func.h"

namespace tarvik::test {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Settings that reach nothing (the store and account service refuse connections).
    static Settings base_settings();

    // Applies the settings, starts the device link and builds and shows the window.
    void start(const Settings& settings);

    std::filesystem::path dir() const { return dir_; }

    // Texts of the port menu's entries, as labelled (the '&' escape undone).
    std::vector<std::string> entries() const;
    void choose(int index) const;
    // The index of the entry labelled `text`; -1 when there is none.
    int index_of(const std::string& text) const;
    // The text option1 shows.
    std::string shown_port() const;
    static void click(QPushButton* button);
    // Clicks Start and runs the main loop's work until the press has ended (its steps run off
    // the GUI thread).
    static void press_start();
    // Runs the main loop's work until no Start press is at work; false after `seconds`.
    static bool wait_sign_in(int seconds = 60);
    // Processes pending events and deferred deletions.
    static void settle();

    std::vector<std::string> lines() const;
    std::vector<std::string> lines_with(const std::string& needle) const;
    void clear_lines();

  private:
    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tarvik::test
