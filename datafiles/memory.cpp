// Large areas: mapped, their pages made a stretch at a time; or from the heap.
#include "datafiles/memory.h"

#include <sys/mman.h>

#include <unistd.h>

#include <cstdint>
#include <new>

namespace datafiles::detail {
namespace {
// In bytes: a request of exactly 1,048,576 is mapped, one of 1,048,575 comes from the heap.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;
}  // namespace

Area take_area(std::size_t size) {
    if (size >= kMapFrom) {
        void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // A refused mapping falls through to the heap, so a large area may still have `mapped`
        // false.
        if (mapping != MAP_FAILED) return {mapping, size, true};
    }
    return {::operator new(size), size, false};
}

void make_pages(const Area& area, char* from, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (area.mapped && bytes > 0) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        // madvise wants a page-aligned start: with 4096-byte pages 0x12345 becomes 0x12000, and
        // the length grows by 0x345 to keep the same end.
        const auto first = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
        ::madvise(reinterpret_cast<void*>(first),
                  reinterpret_cast<std::uintptr_t>(from) + bytes - first, MADV_POPULATE_WRITE);
    }
#else
    (void)area, (void)from, (void)bytes;
#endif
}

// `area` is left unchanged, so the caller must not give it back twice.
void give_back(const Area& area) noexcept {
    if (area.start == nullptr) return;
    // The flag decides, not the size, since munmap and operator delete each take only their own
    // memory.
    if (area.mapped) {
        ::munmap(area.start, area.size);
    } else {
        ::operator delete(area.start);
    }
}

}  // namespace datafiles::detail
