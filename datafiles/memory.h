// Large memory for the reader (internal to datafiles/): the blocks of values, which also hold
// the bytes of a file being read. Areas of 1 MiB or more are mapped on their own with all their
// pages made in the one call, which costs far less than a fault for each page as it is first
// written; they are sized to what a value is expected to need. Smaller areas, and any mapping
// the system refuses, come from the heap. The content is not cleared.
#pragma once

#include <cstddef>

namespace datafiles::detail {

struct Area {
    void* start = nullptr;
    std::size_t size = 0;  // at least what was asked for
    bool mapped = false;
};

// Throws std::bad_alloc when no memory is left.
Area take_area(std::size_t size);
void give_back(const Area& area) noexcept;

}  // namespace datafiles::detail
