#include "utils/note_lock.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/file_text.hpp"

namespace qm::note_lock {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("note_lock");
  return l;
}

std::int64_t unix_now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Decimal digits with an optional leading sign; nothing else, no overflow.
template <class T>
std::optional<T> read_decimal(std::string_view s, bool allow_minus) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  // Read the magnitude wide enough that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
  return static_cast<T>(magnitude);
}

LockObserver current_observer() {
  return LockObserver{static_cast<std::uint32_t>(::getpid()), host_name(), unix_now(),
                      &is_process_running};
}

}  // namespace

std::optional<std::string> host_name() {
  std::vector<char> buf(256, '\0');
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return std::nullopt;
  return unicode::to_utf8_lossy(std::string_view(buf.data()));
}

std::string new_lock_text() {
  LockObserver self = current_observer();
  return fmt::format("{}:{}:{}", self.host.value_or("unknown"), self.own_pid, self.now_secs);
}

bool is_process_running(std::uint32_t pid) {
  if (static_cast<std::int32_t>(pid) < 1) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == EPERM;
  // A zombie has exited even though its id is still taken.
  // The process may end meanwhile: an unreadable stat leaves it running.
  std::string line = file_text::read_all(fmt::format("/proc/{}/stat", pid)).value_or("");
  if (!line.empty()) {
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return false;
    }
  }
  return true;
}

bool is_lock_text_stale(std::string_view lock, const LockObserver& observer) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto colon = lock.find(':', start);
    pieces.push_back(lock.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos || pieces.size() == 3) break;
    start = colon + 1;
  }
  // Every lock this system writes has three pieces. Anything shorter (an
  // empty text, a hand edit, a mangled merge) names no holder and no age, so
  // nothing could ever release it: it is ignored rather than binding forever.
  if (pieces.size() < 3) {
    logger()->warn("Lock text is not understood: {}. Ignoring lock.", lock);
    return true;
  }

  const std::string_view holder_host = pieces[0];
  auto holder_pid = read_decimal<std::uint32_t>(pieces[1], false);
  auto taken = read_decimal<std::int64_t>(pieces[2], true);

  if (holder_pid && *holder_pid == observer.own_pid) return false;

  if (holder_pid && observer.host && !observer.host->empty() && *observer.host == holder_host) {
    if (observer.process_running(*holder_pid)) return false;
    logger()->warn("Lock holder pid {} is no longer running (this host): {}. Ignoring lock.",
                   *holder_pid, lock);
    return true;
  }

  if (!taken) {
    logger()->warn("Lock text is not understood: {}. Ignoring lock.", lock);
    return true;
  }
  const std::int64_t age = observer.now_secs - *taken;
  if (age > kForeignLockMaxAgeSecs) {
    logger()->warn("Lock is stale ({}s old, foreign host): {}. Ignoring lock.", age, lock);
    return true;
  }
  // A time more than the age limit ahead of this clock is no clock skew
  // between machines; left alone it would hold the note for years.
  if (age < -kForeignLockMaxAgeSecs) {
    logger()->warn("Lock time lies in the future ({}s ahead): {}. Ignoring lock.", -age, lock);
    return true;
  }
  return false;
}

bool is_lock_stale(const AssetFrontmatter& fm) {
  if (!fm.lock) return false;
  return is_lock_text_stale(*fm.lock, current_observer());
}

}  // namespace qm::note_lock
