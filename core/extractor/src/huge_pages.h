#pragma once
// Large buffers backed by 2 MiB pages: a buffer of tens of MiB that is
// filled once then costs a few dozen page faults instead of thousands.
#include <cstddef>

namespace qv {

// Advises the kernel to back the whole 2 MiB blocks inside [data, data +
// size) with huge pages when it can; smaller buffers are left alone. Advice
// only: a kernel that declines changes nothing else.
void advise_huge_pages(void* data, std::size_t size);

// Makes the heap start with kHeapStepBytes of room, backed by huge pages
// where the kernel allows it, so that the many small blocks of a large
// sheet's cells and rows do not fault in one 4 KiB page at a time. Costs
// nothing until the room is used. Call once, before the document is read.
void prepare_heap();
inline constexpr std::size_t kHeapStepBytes = std::size_t{256} << 20;

}  // namespace qv
