// Large memory for the reader (internal to datafiles/): the blocks of values, which also hold
// the bytes of a file being read. Areas of 1 MiB or more are mapped on their own; their pages are
// made a stretch at a time just before use (make_pages), which costs far less than a fault for
// each page as it is first written. Smaller areas, and any mapping the system refuses, come from
// the heap. The content is not cleared.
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
// Makes the pages of `bytes` from `from` in a mapped area; nothing for a heap area, or where the
// system cannot (the pages then come one fault at a time, as they would anyway).
void make_pages(const Area& area, char* from, std::size_t bytes) noexcept;

}  // namespace datafiles::detail
