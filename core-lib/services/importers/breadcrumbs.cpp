/*
 * Builds what the application shows of breadcrumb sources and guards their data folders on disk. A
 * constant table ties each trail to the source types it holds, and list_trails walks that table
 * over the configured sources, putting the phone's source in front when the caller supplies one.
 * Removal accepts an id only in the narrow form that the id check allows, because the id becomes
 * part of a folder name. No state is kept between calls.
 */
#include "services/importers/breadcrumbs.hpp"

#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "services/importers/importers.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/file_text.hpp"

namespace qm::breadcrumbs {
namespace fs = std::filesystem;
using breadcrumb_records::Trail;

namespace {

constexpr std::string_view kAppCli = "quillmered";
constexpr std::string_view kPlatformSentence =
    "This computer runs Linux: install and run the CLI the Linux way (no Homebrew), and say so if "
    "it has no Linux build.";

// One row of the trail table. The texts are views of string literals, and `holds` tests whether a
// source's type belongs to the row.
struct TrailKind {
  std::string_view kind, connect;
  bool asks_consent;
  bool (*holds)(const BreadcrumbSourceType&);
};

// Folds over the listed types, so one row can accept several variant alternatives while still
// being stored as a plain function pointer.
template <class... Kinds>
bool is_one_of(const BreadcrumbSourceType& t) {
  return (std::holds_alternative<Kinds>(t) || ...);
}

// The order of the rows is the order in which list_trails returns the trails. The git row takes
// two source types, so a repository and a log file appear under one trail.
constexpr TrailKind kTrails[] = {
    {"transactions", "file", true, is_one_of<BreadcrumbTransactions>},
    {"whatsapp", "session", true, is_one_of<BreadcrumbWhatsApp>},
    {"telegram", "session", true, is_one_of<BreadcrumbTelegram>},
    {"apple_health_export", "file", false, is_one_of<BreadcrumbAppleHealthExport>},
    {"git", "folder", false, is_one_of<BreadcrumbGitRepo, BreadcrumbGitLogFile>},
};

}  // namespace

std::string new_source_id() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for. Those received are kept and the next call
  // fills the rest.
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // Sets the version and variant bits that a version 4 UUID must carry and leaves the other bits
  // random: a byte 6 of 0xAB becomes 0x4B, and a byte 8 of 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping of hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

// Neither '/' nor '.' passes, so "breadcrumb-<id>" stays a single path component and cannot lead
// out of its parent. The explicit ranges keep the result independent of the locale.
bool is_valid_source_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-'))
      return false;
  return true;
}

std::string invalid_id_text(std::string_view id) {
  return fmt::format("invalid source id `{}`: an id is 1 to 64 letters, digits, '_' or '-'", id);
}

// A single stat call answers both whether the file exists and when it was last modified, so the
// two cannot disagree.
std::optional<BreadcrumbSource> phone_health_source(const fs::path& notes_dir,
                                                    const std::string& identity) {
  struct stat st {};
  const fs::path file = importers::data_file(notes_dir, importers::kPhoneHealthSourceId);
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  BreadcrumbSource source = importers::phone_source_record(identity);
  const utc_time::Instant modified{std::chrono::seconds{st.st_mtim.tv_sec} +
                                   std::chrono::nanoseconds{st.st_mtim.tv_nsec}};
  source.last_imported_at = utc_time::rfc3339(modified, utc_time::Suffix::PlusZero);
  return source;
}

// Each row of the table yields a trail even when no source matches, so its list may be empty.
// Disabled sources are listed too, as only identity and type are compared.
std::vector<Trail> list_trails(const AppConfig& config,
                               const std::optional<BreadcrumbSource>& phone) {
  const std::string identity = config.active_identity_id.value_or("");
  std::vector<Trail> trails;
  if (phone) trails.push_back({"apple_health_iphone", "phone", false, {*phone}});
  for (const TrailKind& k : kTrails) {
    Trail trail{std::string(k.kind), std::string(k.connect), k.asks_consent, {}};
    for (const auto& s : config.breadcrumb_sources)
      if (s.identity_id == identity && k.holds(s.source_type)) trail.sources.push_back(s);
    trails.push_back(std::move(trail));
  }
  return trails;
}

std::optional<std::string> trail_setup_note(std::string_view kind) {
  if (kind != "whatsapp" && kind != "telegram") return std::nullopt;
  auto guide = embedded_assets::find(fmt::format("breadcrumbs/{}-setup.md", kind));
  if (!guide) return std::nullopt;
  std::string_view text = *guide;
  // The front matter is the guide's own: the note is what follows it.
  if (std::size_t first = text.find("---"); first != std::string_view::npos)
    if (std::size_t second = text.find("---", first + 3); second != std::string_view::npos)
      text = text.substr(second + 3);
  // Trimming comes after the cut, which removes the blank lines behind the second "---". A guide
  // with fewer than two such markers is kept whole.
  std::string note(unicode::trim_white_space(text));
  note = file_text::replace_all(std::move(note), "{{APP_CLI}}", kAppCli);
  return note + "\n\n" + std::string(kPlatformSentence);
}

Status remove_data_dir(const fs::path& notes_dir, std::string_view id) {
  // Must come before any path is built from the id.
  if (!is_valid_source_id(id)) return fail(invalid_id_text(id));
  std::error_code ec;
  const fs::path logs = notes_dir / "parsed-time-logs";
  if (!fs::exists(logs, ec)) return {};
  // Only the parent is resolved. The last component is appended unresolved, so a link standing in
  // the folder's place is still seen as a link.
  const fs::path parent = fs::canonical(logs, ec);
  if (ec) return fail(Error(logs.string(), ec));
  const fs::path folder = parent / fmt::format("breadcrumb-{}", id);
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed.
  const auto status = fs::symlink_status(folder, ec);
  if (!fs::exists(status)) return {};
  // remove_all removes a link (here, or anywhere inside) without following it.
  fs::remove_all(folder, ec);
  if (ec) return fail(Error(folder.string(), ec));
  return {};
}

}  // namespace qm::breadcrumbs
