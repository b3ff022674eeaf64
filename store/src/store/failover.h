// Fail-over over the host list (internal to store/): the store's place in the list and the walk
// that opens a connection from it. The rules are in store/host_list.h.
//
// Threads: any; the ring has a mutex of its own. Failures: connect() throws Failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/Connection.h"
#include "store/host_list.h"

namespace MySQL_Func::detail {

// Where the store stands in its host list: the host that the next connection tries first.
class HostRing {
  public:
    // The host the next connection to `target` tries first. The first operation that carries a
    // user id (`id` > 0; the sign-in has none) places the ring on the host picked from it; a list
    // other than the last one seen starts over.
    std::size_t first(const Target& target, std::int64_t id);
    // A connection to `host` is open: the store stays there.
    void connected(std::size_t host);
    // An operation on `host`, or the connect to it, failed: the next connection starts after it.
    void failed(std::size_t host);
    // hosts[first].text(), or "" before the first operation.
    std::string in_use() const;
    // Forgets the placement: the next operation with a user id places the ring again.
    void reset();

  private:
    mutable std::mutex mutex_;
    std::vector<Host> hosts_;
    std::size_t next_ = 0;
    bool placed_ = false;
};

// The process's one ring.
HostRing& ring();

// A connection to `target`, tried on hosts[first] and then on each host after it in turn,
// wrapping around, until one connects; the ring follows. When every host failed, throws the last
// failure.
std::unique_ptr<Connection> connect(const Target& target, std::size_t first);

// The failure with the host it concerns at the end, when the list has more than one host.
Failure at_host(const Failure& failure, const Target& target, std::size_t host);

}  // namespace MySQL_Func::detail
