// tarvik-check's memory: one run reads at most three files, keeps their values until it exits and
// then ends, so its allocations come from a bump arena that is never given back piece by piece.
// The arena is one reserved address range backed by huge pages where the kernel allows them, so
// a large file's value tree costs a few page faults instead of thousands, and no allocator
// bookkeeping. When the range is used up, or cannot be reserved, allocation falls back to malloc.
//
// Threads: tarvik-check has one thread, and the arena is not safe for more.
// Sanitizer builds keep the standard allocator, so leaks and misuse stay visible there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kReserve = std::size_t{1} << 32;  // address space only, not memory
constexpr std::size_t kAlign = alignof(std::max_align_t);

char* g_begin = nullptr;
char* g_next = nullptr;
char* g_end = nullptr;
bool g_tried = false;

void reserve() {
    g_tried = true;
    void* range = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) return;
    ::madvise(range, kReserve, MADV_HUGEPAGE);  // a hint; without it the arena still works
    g_begin = g_next = static_cast<char*>(range);
    g_end = g_begin + kReserve;
}

void* allocate(std::size_t size) {
    if (!g_tried) reserve();
    const std::size_t rounded = (size + kAlign - 1) & ~(kAlign - 1);
    if (g_begin != nullptr && rounded >= size &&
        rounded <= static_cast<std::size_t>(g_end - g_next)) {
        void* block = g_next;
        g_next += rounded;
        return block;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void release(void* block) noexcept {
    char* const p = static_cast<char*>(block);
    if (p != nullptr && p >= g_begin && p < g_end) return;  // the arena goes with the process
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}

#endif
