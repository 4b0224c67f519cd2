#include "utils/heap.hpp"

#include <malloc.h>

namespace qm::heap {

void keep_freed_heap_small() {
  constexpr int kThreshold = 1 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kThreshold);
  // A rebuild reads notes on every core, and each thread's own heap kept
  // what it had freed: a few heaps shared by all threads keep far less.
  (void)::mallopt(M_ARENA_MAX, 8);
}

}  // namespace qm::heap
