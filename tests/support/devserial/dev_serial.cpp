/*
 * Gives the test process its own /dev/serial and pseudo-terminals, and plays serial boards as
 * symlinks that lead to a terminal's slave side. SetUp() has to run first, since the link
 * functions expect the by-id and by-path folders it creates. A UdevBoard links its terminal on
 * construction; plug() and unplug() then change terminal and links together.
 */
#include "tests/support/devserial/dev_serial.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tarvik::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDevSerial = "/dev/serial";

void check(int result, const std::string& what) {
    if (result != 0) throw std::system_error(errno, std::generic_category(), what);
}

// An empty name gives the folder itself, e.g. "/dev/serial/by-id/".
std::string link_path(const std::string& kind, const std::string& name) {
    return std::string(kDevSerial) + "/" + kind + "/" + name;
}

}  // namespace

void PrivateDevSerial::SetUp() {
    // The new mount namespace belongs to the calling thread and to threads it starts later; those
    // already running keep the old view.
    check(::unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS) (run the tests as root)");
    // Nothing mounted here reaches the rest of the machine.
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make / private");
    // An error is left to the mount below, which fails if the folder is missing.
    std::error_code ignored;
    fs::create_directory(kDevSerial, ignored);  // an empty folder, when the machine has none
    check(::mount("tarvik-test", kDevSerial, "tmpfs", 0, "mode=0755"), "mount /dev/serial");
    fs::create_directory(link_path("by-id", ""));
    fs::create_directory(link_path("by-path", ""));
    check(::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620"),
          "mount a devpts instance");
    // Binding comes after the devpts mount, so terminals opened through /dev/ptmx belong to the
    // new instance and show up in this /dev/pts.
    check(::mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr), "bind /dev/ptmx");
}

void clear_dev_serial() {
    for (const char* kind : {"by-id", "by-path"}) {
        for (const auto& entry : fs::directory_iterator(link_path(kind, ""))) fs::remove(entry);
    }
}

void make_link(const std::string& kind, const std::string& name, const std::string& target) {
    const std::string path = link_path(kind, name);
    // A symlink cannot be created over an existing name, so it is made beside it and renamed,
    // which swaps an old link in one step.
    const std::string fresh = path + ".new";
    std::error_code ignored;
    fs::remove(fresh, ignored);
    fs::create_symlink(target, fresh);
    fs::rename(fresh, path);
}

void remove_link(const std::string& kind, const std::string& name) {
    std::error_code ignored;
    fs::remove(link_path(kind, name), ignored);
}

UdevBoard::UdevBoard(std::string by_id, std::string by_path)
    : by_id_(std::move(by_id)), by_path_(std::move(by_path)) {
    make_links();
}

UdevBoard::~UdevBoard() {
    unplug();
}

std::string UdevBoard::by_id() const {
    // An empty name means the board has no link of this kind, and unplug() skips the empty path.
    return by_id_.empty() ? "" : link_path("by-id", by_id_);
}

std::string UdevBoard::by_path() const {
    return by_path_.empty() ? "" : link_path("by-path", by_path_);
}

void UdevBoard::make_links() {
    if (!by_id_.empty()) make_link("by-id", by_id_, pty_.slave_path());
    if (!by_path_.empty()) make_link("by-path", by_path_, pty_.slave_path());
}

void UdevBoard::unplug() {
    // A link is removed only while it still leads to this board (another board may own it now).
    for (const std::string& link : {by_id(), by_path()}) {
        std::error_code error;
        // A missing link reads as an empty path with an error set, so it does not match and is
        // left alone.
        if (!link.empty() && fs::read_symlink(link, error) == pty_.slave_path()) {
            fs::remove(link, error);
        }
    }
    pty_.unplug();
}

void UdevBoard::plug(std::chrono::milliseconds link_lag) {
    unplug();
    pty_.replug();
    // During the lag the terminal is back but its links are not. They are made last, from the
    // slave path as it is after replug().
    if (link_lag.count() > 0) std::this_thread::sleep_for(link_lag);
    make_links();
}

void UdevBoard::plug_elsewhere() {
    // Holding the old slave open keeps its number taken: while /dev/pts/3 is held, a newly
    // allocated terminal gets another number. If the open fails, this is a plain plug().
    const int holder = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    plug();
    if (holder >= 0) ::close(holder);
}

}  // namespace tarvik::testing
