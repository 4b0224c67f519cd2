#pragma once
// How the process's heap hands freed memory back to the system.

namespace qm::heap {

/// Heap freed after a pass goes back to the system. Left to itself the
/// allocator raises its thresholds after each large block freed (up to
/// 32 MiB to serve from the heap, twice that kept on top of each thread's
/// heap), and malloc_trim does not shrink those tops: an idle daemon kept
/// tens of MiB of freed heap from its last pass. Called once at start.
void keep_freed_heap_small();

}  // namespace qm::heap
