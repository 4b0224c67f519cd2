/*
 * Turns capture times and identities into paths. A note's path comes from its capture time: the
 * text is parsed to a UTC second, cut down to the calendar day and appended to a base folder as
 * year, month and day. The scan lists join a registry folder with an identity folder and drop
 * candidates that are not directories on disk. No folder is created here, and apart from the
 * logger no state is kept between calls.
 */
#include "utils/dated_paths.hpp"

#include <algorithm>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "models/app_config.hpp"
#include "models/config_sources.hpp"

namespace qm::dated_paths {
namespace fs = std::filesystem;
using namespace std::chrono;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dated_paths");
  return l;
}

// A run of exactly `n` digits at `pos`.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // The whole run must fit before the loop indexes it, so a short text gives none. A sign or a
  // space also fails below, which keeps the result from ever being negative.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Gives none for a day the calendar lacks: 2023-02-29 fails ymd.ok(), 2024-02-29 passes. The clock
// fields are checked only against their upper bounds because the callers take them from digits(),
// which yields no negative value.
std::optional<sys_seconds> make_time(int y, int mo, int d, int h, int mi, int sec) {
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  // A leap second reads as the last second of its minute.
  return sys_days{ymd} + hours{h} + minutes{mi} + seconds{std::min(sec, 59)};
}

// The folder follows the UTC date, not the date written in the text: 2024-03-05T23:30:00-02:00 is
// 01:30 UTC on the next day and lands in 2024/03/06. Zero padding keeps the names in date order
// when sorted as text.
fs::path dated(fs::path base, sys_seconds when) {
  year_month_day ymd{floor<days>(when)};
  return base / fmt::format("{:04}", static_cast<int>(ymd.year())) /
         fmt::format("{:02}", static_cast<unsigned>(ymd.month())) /
         fmt::format("{:02}", static_cast<unsigned>(ymd.day()));
}

// A note with an unreadable time still gets a path, but one that depends on the day of the call:
// the same text can lead to another folder tomorrow.
sys_seconds capture_time_or_now(std::string_view text) {
  if (auto t = parse_capture_time(text)) return *t;
  logger()->warn("Failed to parse date '{}', using current date", text);
  return floor<seconds>(system_clock::now());
}

// The error_code overload does not throw, so a candidate that is missing or cannot be examined is
// simply left out.
void add_if_dir(std::vector<fs::path>& out, const fs::path& candidate) {
  std::error_code ec;
  if (!fs::is_directory(candidate, ec)) return;
  // path == compares component by component.
  if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(candidate);
}

// The identity folder's first component: the identity id.
std::string_view identity_id_of(std::string_view folder) {
  // Either separator ends the id on every platform: "a1/cloud/icloud" gives "a1". A text without a
  // separator is the id itself.
  auto cut = folder.find_first_of("/\\");
  return cut == std::string_view::npos ? folder : folder.substr(0, cut);
}

// For folder "a1/cloud/icloud" and host "h" the candidates are a1/cloud/icloud/photos and
// a1/local/h/photos. When the folder already is "a1/local/h" both are the same path and add_if_dir
// keeps one. The folder must be relative, since joining an absolute path would discard the
// registry.
std::vector<fs::path> two_candidates(const fs::path& registry, std::string_view folder,
                                     std::string_view host, const char* kind) {
  std::vector<fs::path> out;
  add_if_dir(out, registry / folder / kind);
  add_if_dir(out, registry / identity_id_of(folder) / "local" / host / kind);
  return out;
}

}  // namespace

std::optional<std::string> identity_folder(const AppConfig& config, std::string_view host,
                                           char separator) {
  const Identity* identity = app_config::find_active_identity(config);
  if (identity == nullptr) {
    logger()->error(
        "get_current_identity_folder: no active identity configured — run migration first");
    return std::nullopt;
  }
  // The first match in configuration order wins, so that order matters for an identity with
  // several such sources. The separator argument has no effect on this form.
  for (const auto& source : config.cloud_sources) {
    if (source.identity_id == identity->id && source.provider == "icloud") {
      return config_sources::cloud_source_dir(source).string();
    }
  }
  auto local = fmt::format("{}{}local{}{}", identity->id, separator, separator, host);
  logger()->debug("get_current_identity_folder: identity '{}' has no iCloud source — using {}",
                  identity->id, local);
  return local;
}

std::vector<fs::path> media_dirs_for_identity(const fs::path& registry,
                                              std::string_view identity_folder) {
  std::vector<fs::path> out;
  add_if_dir(out, registry / identity_folder / "media");
  return out;
}

std::vector<fs::path> photo_dirs_for_identity(const fs::path& registry,
                                              std::string_view identity_folder,
                                              std::string_view host) {
  return two_candidates(registry, identity_folder, host, "photos");
}

std::vector<fs::path> voice_dirs_for_identity(const fs::path& registry,
                                              std::string_view identity_folder,
                                              std::string_view host) {
  return two_candidates(registry, identity_folder, host, "voice");
}

// The first 19 characters are read at fixed positions, so the size test has to come before the
// indexing. What follows them is read with a moving position.
std::optional<sys_seconds> parse_capture_time(std::string_view s) {
  // YYYY-MM-DD?HH:MM:SS
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  auto t = make_time(*y, *mo, *d, *h, *mi, *sec);
  if (!t) return std::nullopt;
  std::size_t pos = 19;
  // The fraction is dropped, not rounded, and a dot without digits is refused.
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
      ++pos;
    if (pos == start) return std::nullopt;
  }
  auto zone = s.substr(pos);
  // A zone is required: a text that ends after the seconds leaves an empty zone and gives none.
  if (zone == "Z" || zone == "z" || ascii::equals_ignoring_case(zone, "UTC")) return t;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    auto offset = hours{*oh} + minutes{*om};
    // A positive offset means a clock ahead of UTC, so it is subtracted: 10:00:00+02:00 is
    // 08:00:00 UTC.
    return zone[0] == '+' ? *t - offset : *t + offset;
  }
  return std::nullopt;
}

fs::path voice_note_path_for_date(const fs::path& base, std::string_view captured_at,
                                  std::string_view stem) {
  return dated(base / "voice", capture_time_or_now(captured_at)) / fmt::format("{}.md", stem);
}

fs::path media_note_path_for_date(const fs::path& base, std::string_view sub,
                                  std::string_view captured_at, std::string_view stem) {
  return dated(base / sub / "media", capture_time_or_now(captured_at)) / fmt::format("{}.md", stem);
}

// "20240305 101530-Standup.m4a" gives "2024-03-05T10:15:30Z" and "Standup.m4a". The digits are
// taken as UTC without any conversion.
std::optional<std::pair<std::string, std::string>> captured_at_from_file_name(
    std::string_view name) {
  if (name.size() <= 16 || name[8] != ' ') return std::nullopt;
  auto dash = name.find('-');
  // Date, space and time fill positions 0 to 14, so a dash before 15 lies inside them. Text
  // between position 15 and the dash is allowed and dropped.
  if (dash == std::string_view::npos || dash < 15) return std::nullopt;
  auto y = digits(name, 0, 4), mo = digits(name, 4, 2), d = digits(name, 6, 2);
  auto h = digits(name, 9, 2), mi = digits(name, 11, 2), sec = digits(name, 13, 2);
  if (!y || !mo || !d || !h || !mi || !sec) return std::nullopt;
  if (dash + 1 >= name.size()) return std::nullopt;
  // Second 60 is refused here although make_time accepts it, because the fields are printed as
  // they were read.
  if (*sec > 59 || !make_time(*y, *mo, *d, *h, *mi, *sec)) return std::nullopt;
  return std::pair{fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", *y, *mo, *d, *h, *mi, *sec),
                   std::string(name.substr(dash + 1))};
}

// Compares whole components, case included: "a/voice/b" has "voice" but not "voi".
bool has_component(std::string_view path_text, std::string_view name) {
  std::size_t pos = 0;
  for (;;) {
    auto cut = path_text.find_first_of("/\\", pos);
    auto part =
        path_text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
    if (part == name) return true;
    if (cut == std::string_view::npos) return false;
    pos = cut + 1;
  }
}

}  // namespace qm::dated_paths
