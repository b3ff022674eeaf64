// board-sim: a stand-in board on a pseudo-terminal, for demos.
//
//   board-sim SCRIPT [LINK]
//
// Makes a pty, prints the device path to open (LINK, a symbolic link made at that path, when
// given) and answers what the program sends. SCRIPT holds one rule per line,
//   COMMAND => REPLY
// A message is the bytes received before a 30 ms silence; when it equals a rule's COMMAND, or ends
// with one, the REPLY of the longest such COMMAND is sent followed by CR LF, as a board's println
// does. (The program sends no separators, and its next command often follows the previous mapped
// text within a few milliseconds, so the two arrive as one message.) Lines without " => " are
// comments.
// Every message and reply is shown on standard output. Ends on SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/pty/pty_board.h"

namespace {

std::map<std::string, std::string> read_script(const char* file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error(std::string("cannot read ") + file);
    std::map<std::string, std::string> rules;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto arrow = line.find(" => ");
        if (arrow != std::string::npos) rules[line.substr(0, arrow)] = line.substr(arrow + 4);
    }
    return rules;
}

// Control and non-ASCII bytes as \xNN, so every message shows on one line.
std::string shown(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

// The rule whose command the message equals or, failing that, ends with (the longest one).
const std::string* reply_for(const std::map<std::string, std::string>& rules,
                             const std::string& message) {
    if (auto rule = rules.find(message); rule != rules.end()) return &rule->second;
    const std::string* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& [command, reply] : rules) {
        if (!command.empty() && command.size() > best_length && message.ends_with(command)) {
            best = &reply;
            best_length = command.size();
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: board-sim SCRIPT [LINK]\n";
        return 2;
    }
    // The rig's threads inherit the blocked signals; main takes them with sigwait().
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        const auto rules = read_script(argv[1]);
        tarvik::testing::PtyBoard board(argc == 3 ? argv[2] : "");
        std::mutex out;
        board.set_responder([&](const std::string& message) -> std::optional<std::string> {
            const std::string* reply = reply_for(rules, message);
            std::lock_guard lock(out);
            std::cout << "<- " << shown(message) << std::endl;
            if (reply == nullptr) return std::nullopt;
            std::cout << "-> " << *reply << std::endl;
            return *reply + "\r\n";
        });
        {
            std::lock_guard lock(out);
            std::cout << board.path() << std::endl;
        }
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::cerr << "board-sim: " << e.what() << '\n';
        return 1;
    }
}
