// Large areas: mapped with their pages made at once, or from the heap.
#include "datafiles/memory.h"

#include <sys/mman.h>

#include <new>

namespace datafiles::detail {
namespace {
constexpr std::size_t kMapFrom = std::size_t{1} << 20;
}  // namespace

Area take_area(std::size_t size) {
    if (size >= kMapFrom) {
        void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapping != MAP_FAILED) return {mapping, size, true};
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
