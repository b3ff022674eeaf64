// Large memory for the reader (internal to datafiles/): the blocks of values and the bytes of a
// file being read. Areas of a huge page or more are mapped on their own, aligned to huge pages and
// marked for them, so the kernel fills one with a single fault where 4 KiB pages take 512; smaller
// areas, and any mapping the system refuses, come from the heap. The content is not cleared.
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
