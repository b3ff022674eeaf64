/*
 * Picks the database host for each connection and moves on when one fails. first() gives the
 * starting index, connect() tries the hosts from there and reports each outcome to the one
 * process-wide ring. The ring's mutex is held only inside each call, so threads don't wait here
 * while another is connecting.
 */
#include "store/failover.h"

#include "common/settings.h"

namespace MySQL_Func {
namespace detail {

std::size_t HostRing::first(const Target& target, std::int64_t id) {
    std::lock_guard lock(mutex_);
    if (hosts_ != target.hosts) {
        hosts_ = target.hosts;
        next_ = 0;
        placed_ = false;
    }
    // An id of 0 leaves the ring unplaced, so the first real user id still chooses its host. With
    // 3 hosts, id 7 gives 7 % 3 = 1. The list must not be empty, since its size is the divisor.
    if (!placed_ && id > 0) {
        // Consecutive user ids land on consecutive hosts, so a fleet spreads evenly.
        next_ = static_cast<std::size_t>(id % static_cast<std::int64_t>(hosts_.size()));
        placed_ = true;
    }
    return next_;
}

void HostRing::connected(std::size_t host) {
    std::lock_guard lock(mutex_);
    if (host < hosts_.size()) next_ = host;
}

void HostRing::failed(std::size_t host) {
    std::lock_guard lock(mutex_);
    if (!hosts_.empty()) next_ = (host + 1) % hosts_.size();
}

std::string HostRing::in_use() const {
    std::lock_guard lock(mutex_);
    return hosts_.empty() ? std::string() : hosts_[next_].text();
}

void HostRing::reset() {
    std::lock_guard lock(mutex_);
    hosts_.clear();
    next_ = 0;
    placed_ = false;
}

HostRing& ring() {
    static HostRing* const r = new HostRing;  // never destroyed: a worker may use it at exit
    return *r;
}

std::unique_ptr<Connection> connect(const Target& target, std::size_t first) {
    const std::size_t n = target.hosts.size();
    Failure last;
    for (std::size_t k = 0; k < n; ++k) {
        // With 3 hosts and first = 2 the order is 2, 0, 1: each host once.
        const std::size_t host = (first + k) % n;
        try {
            auto connection = std::make_unique<Connection>(target, host);
            ring().connected(host);
            return connection;
        } catch (const Failure& failure) {
            ring().failed(host);
            last = at_host(failure, target, host);
        }
    }
    throw last;
}

Failure at_host(const Failure& failure, const Target& target, std::size_t host) {
    if (target.hosts.size() < 2) return failure;
    // The code is carried over, so only the text changes.
    return Failure{failure.text + " (host " + target.hosts[host].text() + ")", failure.code};
}

}  // namespace detail

std::string host_in_use() {
    std::string in_use = detail::ring().in_use();
    if (!in_use.empty()) return in_use;
    try {
        const auto& s = tarvik::settings();
        return parse_hosts(s.db_host, s.db_port).at(0).text();
    } catch (const HostListError&) {
        return "";
    }
}

}  // namespace MySQL_Func
