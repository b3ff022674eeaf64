// Large areas: mapped and marked for huge pages, or from the heap.
#include "datafiles/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace datafiles::detail {
namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

Area take_area(std::size_t size) {
    if (size >= kHugePage && size <= SIZE_MAX - 2 * kHugePage) {
        const std::size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
        // One huge page more than needed, then the unaligned ends are unmapped.
        void* mapping = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping != MAP_FAILED) {
            const auto first = reinterpret_cast<std::uintptr_t>(mapping);
            const std::uintptr_t aligned = (first + kHugePage - 1) & ~(kHugePage - 1);
            if (aligned > first) ::munmap(mapping, aligned - first);
            ::munmap(reinterpret_cast<void*>(aligned + rounded), kHugePage - (aligned - first));
            ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
            return {reinterpret_cast<void*>(aligned), rounded, true};
        }
    }
    return {::operator new(size), size, false};
}

void give_back(const Area& area) noexcept {
    if (area.start == nullptr) return;
    if (area.mapped) {
        ::munmap(area.start, area.size);
    } else {
        ::operator delete(area.start);
    }
}

}  // namespace datafiles::detail
