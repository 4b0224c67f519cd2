#pragma once
// Files that the daemon's own routes put in the vault's Media folder (app
// recordings, listen answers, imports) and file as voice-memo notes
// themselves. The media watcher passes them by, so that such a file never
// gets a second note of its own: neither while the route is still writing
// its note (the file has its name before the note is indexed) nor later in
// this process when no index is open.

#include <filesystem>

namespace qm::media_claims {

/// A route's claim on one Media file, from before the file takes its name
/// until the route's note is written. A kept claim lasts for the process's
/// life; one dropped unkept (the filing failed) lets the watcher have it.
class Claim {
 public:
  explicit Claim(const std::filesystem::path& file);
  ~Claim();
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  Claim(Claim&& other) noexcept;
  Claim& operator=(Claim&&) = delete;

  /// The file's note is written: the claim stays after this object.
  void keep();

 private:
  std::filesystem::path key_;
  bool active_ = false;
};

/// Whether a route has claimed the file (links in its folders resolved).
bool is_claimed(const std::filesystem::path& file);

}  // namespace qm::media_claims
