#include "utils/system.hpp"

#include <cstdio>
#include <cstring>

namespace qm::system {

std::uint32_t total_memory_gb() {
  std::FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) return 0;
  unsigned long long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "MemTotal:", 9) == 0) {
      if (std::sscanf(line + 9, "%llu", &kib) != 1) kib = 0;
      break;
    }
  }
  std::fclose(f);
  return static_cast<std::uint32_t>((kib * 1024ULL) >> 30);
}

}  // namespace qm::system
