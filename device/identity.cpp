/*
 * Ties a serial port to the links in kByIdDir and kByPathDir, so a board can be found again after
 * its node changes. identify() takes an opened device's number and searches both directories for
 * links leading to it; named_identity() judges a path by its directory alone, so the device may be
 * absent. locate() later follows the recorded link to wherever it leads now. Devices are compared
 * by number, not by node name, and nothing is kept between calls.
 */
#include "device/identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace Serial_Func {
namespace {

namespace fs = std::filesystem;

// The path with every link resolved, or the path itself when it cannot be resolved.
std::string resolved(const std::string& path) {
    std::error_code error;
    fs::path real = fs::canonical(path, error);
    return error ? path : real.string();
}

// Whether `path` names an entry directly inside `dir`.
bool directly_in(const std::string& path, std::string_view dir) {
    const fs::path p(path);
    return p.has_filename() && p.parent_path() == fs::path(dir);
}

// `preferred` when it is one of `links`, else the first of them, else "".
std::string choose(const std::vector<std::string>& links, const std::string& preferred) {
    if (std::find(links.begin(), links.end(), preferred) != links.end()) return preferred;
    return links.empty() ? std::string() : links.front();
}

}  // namespace

std::optional<std::uint64_t> device_number(const std::string& path) {
    struct stat st {};
    // stat() follows links, so a link yields its target's number; a dangling link or a regular
    // file yields nothing.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_rdev);
}

std::vector<std::string> links_to(const std::string& dir, std::uint64_t device) {
    std::vector<std::string> found;
    std::error_code error;
    // A directory that cannot be opened gives an empty result; an error midway ends the scan with
    // the links found so far.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        const std::string link = it->path().string();
        if (device_number(link) == device) found.push_back(link);
    }
    // Directory order is unspecified; sorting makes the front() taken by choose() and locate()
    // repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

Identity identify(const std::string& opened, std::uint64_t device) {
    Identity identity;
    identity.node = resolved(opened);
    identity.device = device;
    identity.by_path = choose(links_to(kByPathDir, device), opened);
    // A socket chosen by its by-path link stays the socket.
    const bool socket_chosen = !identity.by_path.empty() && identity.by_path == opened;
    // Opening /dev/ttyUSB0 matches no link's text, so the first by-id link wins; opening a by-path
    // link sets socket_chosen and passes by-id over.
    if (std::string by_id = choose(links_to(kByIdDir, device), opened);
        !by_id.empty() && !socket_chosen) {
        identity.kind = IdentityKind::by_id;
        identity.link = std::move(by_id);
    } else if (!identity.by_path.empty()) {
        identity.kind = IdentityKind::by_path;
        identity.link = identity.by_path;
    }
    return identity;
}

Identity named_identity(const std::string& path) {
    Identity identity;
    identity.node = path;
    if (directly_in(path, kByIdDir)) {
        identity.kind = IdentityKind::by_id;
        identity.link = path;
    } else if (directly_in(path, kByPathDir)) {
        identity.kind = IdentityKind::by_path;
        identity.link = identity.by_path = path;
    }
    return identity;
}

Whereabouts locate(const Identity& identity) {
    Whereabouts where;
    where.device = device_number(identity.link);
    // An empty link has no device number, so an identity without one falls through to the old
    // node.
    if (where.device) {
        where.node = resolved(identity.link);
        return where;
    }
    const std::optional<std::uint64_t> old = device_number(identity.node);
    where.old_node_present = old.has_value();
    if (old) {
        std::vector<std::string> owner = links_to(kByIdDir, *old);
        if (owner.empty()) owner = links_to(kByPathDir, *old);
        if (!owner.empty()) where.old_node_owner = owner.front();
    }
    return where;
}

std::string identity_name(const Identity& identity) {
    return identity.link.empty() ? identity.node : identity.link;
}

}  // namespace Serial_Func
