/*
 * Tracks claimed paths in two process-wide collections under one mutex. Constructing a Claim
 * raises its path's pending count; keep() then moves the path to the filed set, or the destructor
 * lowers the count again. A claim that was kept or moved from is inactive and changes nothing
 * more.
 */
#include "utils/media_claims.hpp"

#include <map>
#include <mutex>
#include <set>

namespace qm::media_claims {
namespace fs = std::filesystem;

namespace {

struct Claims {
  std::mutex mutex;
  // Two live claims on one file make the count 2, so dropping one leaves the file claimed until
  // the other ends.
  std::map<fs::path, int> pending;  // claims being filed, with their count
  std::set<fs::path> filed;
};

Claims& claims() {
  static Claims instance;
  return instance;
}

/// One spelling per file: the folders' links resolved, the name kept.
fs::path key_of(const fs::path& file) {
  std::error_code ec;
  auto resolved = fs::weakly_canonical(file, ec);
  return ec ? file.lexically_normal() : resolved;
}

}  // namespace

Claim::Claim(const fs::path& file) : key_(key_of(file)), active_(true) {
  std::lock_guard held(claims().mutex);
  ++claims().pending[key_];
}

Claim::Claim(Claim&& other) noexcept : key_(std::move(other.key_)), active_(other.active_) {
  // Without this the moved-from object's destructor would lower the count a second time.
  other.active_ = false;
}

Claim::~Claim() {
  if (!active_) return;
  std::lock_guard held(claims().mutex);
  auto& pending = claims().pending;
  if (auto it = pending.find(key_); it != pending.end() && --it->second == 0) pending.erase(it);
}

void Claim::keep() {
  if (!active_) return;
  std::lock_guard held(claims().mutex);
  // Filing the path and lowering its pending count happen under one lock, so is_claimed sees no
  // gap between them.
  claims().filed.insert(key_);
  auto& pending = claims().pending;
  if (auto it = pending.find(key_); it != pending.end() && --it->second == 0) pending.erase(it);
  active_ = false;
}

bool is_claimed(const fs::path& file) {
  {
    std::lock_guard held(claims().mutex);
    // With nothing claimed, the answer needs no path resolution, which goes to the file system.
    if (claims().pending.empty() && claims().filed.empty()) return false;
  }
  const fs::path key = key_of(file);
  std::lock_guard held(claims().mutex);
  return claims().pending.contains(key) || claims().filed.contains(key);
}

}  // namespace qm::media_claims
