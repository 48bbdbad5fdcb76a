#include "huge_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace qv {

void advise_huge_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
    if (data && end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    static_cast<void>(data), static_cast<void>(size);
#endif
}

void prepare_heap() {
    // The heap grows in large steps, keeps what is freed (blocks of one stage
    // of the work are reused by the next) and holds blocks of up to 32 MiB.
    ::mallopt(M_TOP_PAD, static_cast<int>(kHeapStepBytes));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kHeapStepBytes));
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // One block past what the heap holds makes it take its first step now.
    char* const before = static_cast<char*>(::sbrk(0));
    void* volatile block = std::malloc(1 << 20);  // volatile: kept even though unused
    std::free(block);
    char* const after = static_cast<char*>(::sbrk(0));
    if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1) || after <= before) return;
    advise_huge_pages(before, static_cast<std::size_t>(after - before));
}

}  // namespace qv
