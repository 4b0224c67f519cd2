/*
 * Works out the memory size as physical pages times page size.
 */
#include "utils/system_memory.hpp"

#include <unistd.h>

namespace qm::system {

std::uint32_t total_memory_gb() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 on failure, which would turn huge once unsigned.
  if (pages <= 0 || page_size <= 0) return 0;
  auto bytes = static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size);
  return static_cast<std::uint32_t>(bytes >> 30);
}

}  // namespace qm::system
