/*
 * Fixes glibc's mmap and trim thresholds at 1 MiB, which stops their automatic growth.
 */
#include "utils/heap.hpp"

#include <malloc.h>

namespace qm::heap {

void keep_freed_heap_small() {
  constexpr int kThreshold = 1 << 20;
  (void)::mallopt(M_MMAP_THRESHOLD, kThreshold);
  (void)::mallopt(M_TRIM_THRESHOLD, kThreshold);
}

}  // namespace qm::heap
