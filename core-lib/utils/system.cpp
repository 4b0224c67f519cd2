/*
 * Reads the memory size from /proc/meminfo and turns the system's host name into a slug. The name
 * passes from raw_host_name through host_name_from_raw to host_slug, so a failed read arrives
 * there as empty text and takes the fallback name.
 */
#include "utils/system.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::system {
namespace {

std::string raw_host_name() {
  std::array<char, 256> buf{};
  // The last byte is held back and stays zero, so even a cut-off name is terminated.
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  std::string name(buf.data());
  if (!unicode::is_valid_utf8(name)) return {};
  return name;
}

}  // namespace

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
  // The file counts in KiB: 16000000 gives 15, since the shift rounds down.
  return static_cast<std::uint32_t>((kib * 1024ULL) >> 30);
}

const std::string& host_name() {
  // Set on the first call; a later change of host name is not seen.
  static const std::string value = host_name_from_raw(raw_host_name());
  return value;
}

std::string host_name_from_raw(std::string_view raw) {
  constexpr std::string_view kLocal = ".local";
  // Removed before the slug is made, or "Studio.local" would give "studio-local".
  if (raw.ends_with(kLocal)) raw.remove_suffix(kLocal.size());
  return host_slug(raw);
}

std::string host_slug(std::string_view name) {
  std::string out;
  bool pending_dash = false;
  for (char ch : name) {
    char c = ascii::to_lower(ch);
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Bytes of a non-ASCII character are all >= 0x80, so a whole character
    // (and a run of them) becomes a single '-'.
    if (!keep) {
      pending_dash = true;
      continue;
    }
    // The dash waits for a kept character, so none ends the slug.
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out += c;
  }
  return out.empty() ? "unknown-mac" : out;
}

}  // namespace qm::system
