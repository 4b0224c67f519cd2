/*
 * Tells from a vault's folders which edition it belongs to, and lists and makes the studios kept
 * there. The edition is worked out afresh from the disk when it is needed, and it decides the
 * studios' folder, whether studios are kept at all and part of the wording of a new charter. A
 * studio is a folder with a CHARTER.md: list_studios passes over folders without one, and
 * make_studio refuses a name that has one. Both build their results with summary_of, which gathers
 * the charter, the queue and the last reply.
 */
#include "services/studios.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/slug.hpp"

namespace qm::studios {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLifeStudios = "Notes/quillmere/studios";
constexpr std::string_view kRevenueStudios = "Notes/leadloom/studios";

bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Which edition's studios the vault keeps: 0 (life archive), 5 or 6
// (revenue maps), or another edition's number, which keeps none.
int studios_edition(const fs::path& vault) {
  // Goes from the strongest sign to the weakest: config and studios folder together, then a
  // studios folder alone, then a config folder alone, then 0. Editions 5 and 6 share one studios
  // folder, so the second pass cannot tell them apart. With no life studios, that folder plus
  // hidden[6] but not hidden[5] gives 6, while that folder without any config folder gives 5.
  const auto& hidden = config_service::kEditionConfigDirs;
  auto keeps = [](int e) { return e == 0 || e == 5 || e == 6; };
  auto folder = [](int e) { return e == 0 ? kLifeStudios : kRevenueStudios; };
  for (int e = 0; e < 7; ++e)
    if (keeps(e) && is_dir(vault / hidden[e]) && is_dir(vault / folder(e))) return e;
  for (int e = 0; e < 7; ++e)
    if (keeps(e) && is_dir(vault / folder(e))) return e;
  if (is_dir(vault / hidden[0])) return 0;
  // Reached by the editions that keep no studios, whose number lets make_studio name them in its
  // refusal; 5 and 6 also end here before their first studio.
  for (int e = 1; e < 7; ++e)
    if (is_dir(vault / hidden[e])) return e;
  return 0;
}

std::string collapsed(std::string_view text) {
  std::string out;
  for (auto word : unicode::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// `folder` stays relative to the vault because it is passed on to the summary; the disk reads put
// the vault in front. A missing queue or reply is not an error: the queue list stays empty and the
// reply unset.
studio_summary::StudioSummary summary_of(const fs::path& vault, const std::string& name, std::string_view charter) {
  const std::string folder = fmt::format("{}/{}", studios_folder(vault), name);
  std::vector<studio_summary::QueueNote> queue;
  std::error_code ec;
  for (fs::directory_iterator it(vault / folder / "queue", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    if (auto text = file_text::read_all(it->path()))
      queue.push_back({unicode::path_to_utf8_lossy(it->path().filename()), std::move(*text)});
  }
  std::optional<std::string> reply;
  if (auto text = file_text::read_all(vault / folder / "last-reply.md")) reply = std::move(*text);
  return studio_summary::studio_summary(name, folder, charter, std::move(queue), reply);
}

// `makes` and `revenue` are independent switches: a vault of edition 0 can ask for `software`, and
// then gets the product rules together with `house-style.md`. `makes` has to be checked
// beforehand, since anything but `memories` takes the other branch.
std::string charter_text(const NewStudio& s, std::string_view makes, std::string_view title, bool revenue) {
  const bool memories = makes == "memories";
  std::string out = fmt::format("---\nrecord: studio\nname: {}\nmakes: {}\nstarted: {}\n---\n# {}\n\n{}\n\n", s.name,
                                makes, s.today, title, collapsed(s.purpose));
  out += "## What it owns\n";
  out += fmt::format("- This folder: `queue/`, `lessons.md`, {}, `log.md`.\n",
                     revenue ? "`house-style-<map>.md`" : "`house-style.md`");
  out += fmt::format("- `Media/studios/{}/` (outside git): drafts, renders, samples, gallery pages.\n", s.name);
  out += "\n## What it never touches\n";
  // The sentence runs on into the next append, whose two leading spaces keep it inside the same
  // list item.
  out += fmt::format("- {} It reads\n",
                     revenue ? "A map's `map.md`, `strategy.md`, plan, bets, parties, drafts or cards' records: those are the rounds'."
                             : "The month entries, people's and places' notes, the archive and cards' records: those are the rounds'.");
  out += fmt::format("  them for {}, and hands back through the brief only.\n",
                     memories ? "the material, the people and the person's own words" : "the message, the pains and the voice");
  if (memories) out += "- The person's photo library and their originals: it works on copies and renders.\n";
  out += "\n## What it never does\n";
  out += "- Post, upload, publish, send, comment, sign up or buy anything. A piece goes out only when the person says yes,\n";
  out += "  and the round does the sending.\n";
  if (memories)
    out += "- Put a time, place, name, count or quote on screen that the data does not give.\n"
           "- Generate, animate, redraw or restore a person, unless the person asks for that one photo.\n"
           "- Use a real person's voice without their consent.\n";
  else
    out += "- Invent a result, a user, a quote or a number, or show the product doing what it does not.\n"
           "- Use a real person's face, voice or work without their consent.\n";
  out += "\n## Budget\n";
  out += fmt::format("- Hosted generation: none until the person writes an amount here ({}). Local tools first.\n",
                     revenue ? "a standing approval, law 20" : "a standing approval");
  out += fmt::format("- Disk: keep `Media/studios/{}/` under 20 GB.\n", s.name);
  return out;
}

}  // namespace

// Editions that keep no studios also get the life folder, so the result does not tell whether
// studios are kept; list_studios and make_studio check the edition number first.
std::string studios_folder(const fs::path& vault) {
  const int e = studios_edition(vault);
  return std::string(e == 5 || e == 6 ? kRevenueStudios : kLifeStudios);
}

bool has_charter(const fs::path& vault, std::string_view name) {
  std::error_code ec;
  return fs::is_regular_file(vault / studios_folder(vault) / std::string(name) / "CHARTER.md", ec);
}

std::vector<studio_summary::StudioSummary> list_studios(const fs::path& vault) {
  std::vector<studio_summary::StudioSummary> out;
  const int e = studios_edition(vault);
  if (e != 0 && e != 5 && e != 6) return out;
  std::error_code ec;
  for (fs::directory_iterator it(vault / studios_folder(vault), ec), end; !ec && it != end; it.increment(ec)) {
    auto charter = file_text::read_all(it->path() / "CHARTER.md");
    if (!charter) continue;
    out.push_back(summary_of(vault, unicode::path_to_utf8_lossy(it->path().filename()), *charter));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

Result<studio_summary::StudioSummary> make_studio(const fs::path& vault, const NewStudio& s) {
  // Indexed by edition number, so the order must follow the numbers 0 to 6 that studios_edition
  // answers.
  static constexpr std::array kEditionNames = {"Quillmere", "Scribewell", "Tallyhand", "Tendwell",
                                               "Coinwise",  "Leadloom",   "The Salesmith"};
  const int e = studios_edition(vault);
  if (e != 0 && e != 5 && e != 6) return fail("{} has no studios.", kEditionNames[static_cast<std::size_t>(e)]);
  const bool revenue = e != 0;
  // The default when `makes` is missing or blank. A given value is trimmed and lowercased before
  // the check, so `Words` passes as `words`.
  std::string makes = revenue ? "words" : "memories";
  if (s.makes && !unicode::trim_white_space(*s.makes).empty()) {
    makes = ascii::to_lower(unicode::trim_white_space(*s.makes));
    if (makes != "words" && makes != "software" && makes != "memories")
      return fail("`makes: {}` is not `words`, `software` or `memories`", makes);
  }
  auto valid = slug::validate(s.name);
  if (!valid || *valid != s.name)
    return fail("`{}` is not a studio name: lowercase letters, digits and dashes, such as `content` or `analytics`",
                s.name);
  if (collapsed(s.purpose).empty()) return fail("purpose is empty: say what the studio is for, in one or two sentences");
  const std::string root = studios_folder(vault);
  const fs::path dir = vault / root / s.name;
  std::error_code ec;
  // Looks at the entry itself without following links, so a CHARTER.md that is a dangling link
  // also counts as taken.
  if (fs::exists(fs::symlink_status(dir / "CHARTER.md", ec)))
    return fail("A studio `{}` already exists ({}/{}/CHARTER.md).", s.name, root, s.name);
  std::string title(unicode::trim_white_space(s.title));
  if (title.empty()) {
    // `home-video` becomes `Home video studio`. Only a first letter from a to z is raised, so
    // `3d-prints` gives `3d prints studio`.
    title = s.name;
    std::replace(title.begin(), title.end(), '-', ' ');
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = static_cast<char>(title[0] - 'a' + 'A');
    title += " studio";
  }
  // Making the queue also makes the studio's own folder on the way, which the writes below need.
  fs::create_directories(dir / "queue", ec);
  if (ec) return fail("Could not create {}: {}", (dir / "queue").string(), ec.message());
  const std::string charter = charter_text(s, makes, title, revenue);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"CHARTER.md", charter},
      {"lessons.md", fmt::format("# {}: lessons\n\nWhat the person picked and refused, and why, newest first. Every no teaches the voice.\n", title)},
      {"log.md", fmt::format("# {}: log\n\n- {} · studio made.\n", title, s.today)},
  };
  for (const auto& [file, text] : files)
    if (auto written = atomic_write::write_file_atomic(dir / file, text); !written)
      return fail("Could not write {}: {}", file, written.error().display());
  // ec is not read after this, so the studio is reported as made even if this folder could not be
  // created.
  fs::create_directories(vault / "Media" / "studios" / s.name, ec);
  return summary_of(vault, s.name, file_text::read_all(dir / "CHARTER.md").value_or(""));
}

}  // namespace qm::studios
