/*
 * Reads question cards and the index of a vault from disk, afresh on each call. questions_dir
 * picks the active identity's folder, read_cards loads the notes of a folder, and
 * front_matter_field pulls single fields out of their text; the open counts rest on all three.
 * setup_question_state uses the same card reading on a folder that its caller chooses. find_card
 * walks the folder itself, because it must report a folder that cannot be listed, which the counts
 * take as empty.
 */
#include "vault_reads/vault_reads.hpp"

#include <algorithm>
#include <vector>

#include "app/app_folders.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "decisions/question_card.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::vault_reads {
namespace fs = std::filesystem;
namespace {

std::string unquote(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  std::string out;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    // \n and \t become a newline and a tab; before other characters the backslash is just dropped,
    // so \" gives a quote. The bound leaves out the closing quote: in "a\" the backslash has
    // nothing to escape and is kept.
    if (v[i] == '\\' && i + 2 < v.size()) {
      const char next = v[++i];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
      continue;
    }
    out += v[i];
  }
  return out;
}

struct CardFile {
  std::string name;
  std::string text;
};

/// The cards of a folder: regular entries whose extension is exactly "md".
std::vector<CardFile> read_cards(const fs::path& folder) {
  std::vector<CardFile> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an iterator already at its end, and
  // so no cards. Listing order is unspecified, so callers that pick a card must sort.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".md") continue;
    auto text = file_text::read_all(entry.path());
    if (!text) continue;
    out.push_back({entry.path().filename().string(), std::move(*text)});
  }
  return out;
}

bool is_setup_question(const std::optional<std::string>& kind, std::string_view name) {
  return kind == "setup" || name == "setup-business.md" || name.starts_with("setup-business-");
}

}  // namespace

std::optional<std::string> front_matter_field(std::string_view note, std::string_view key) {
  std::size_t at = 0;
  while (at <= note.size()) {
    auto end = note.find('\n', at);
    if (end == std::string_view::npos) end = note.size();
    const std::string_view line = note.substr(at, end - at);
    if (line.starts_with("# ")) return std::nullopt;
    // The colon must follow the key directly, so "status" does not match "status_note: x". The
    // first matching line decides: if its value is empty, the answer is none and later lines are
    // not tried.
    if (line.starts_with(key) && line.substr(key.size()).starts_with(':')) {
      const auto value = ascii::trim(line.substr(key.size() + 1));
      if (value.empty()) return std::nullopt;
      std::string out = unquote(value);
      if (out.empty()) return std::nullopt;
      return out;
    }
    at = end + 1;
  }
  return std::nullopt;
}

fs::path registry_me_dir(const fs::path& vault) { return vault / "Registry" / "me"; }

fs::path questions_dir(const fs::path& vault) {
  const fs::path fallback = registry_me_dir(vault) / "questions";
  auto text = file_text::read_all(vault / ".quillmere" / "config.json");
  if (!text) return fallback;
  auto value = codec::parse_json_value(*text);
  if (!value || !value->is_object()) return fallback;
  auto it = value->find("active_identity_id");
  if (it == value->end() || !it->is_string()) return fallback;
  const std::string id = it->get<std::string>();
  // The id must stay one path component, because joining an absolute path with / would replace the
  // vault path. Blankness is tested on the trimmed id, but the folder name uses the id as written.
  if (ascii::trim(id).empty() || id.find_first_of("/\\") != std::string::npos) return fallback;
  // "." and ".." would leave the Registry folder.
  if (id == "." || id == "..") return fallback;
  return vault / "Registry" / id / "questions";
}

// Lies under "me" whatever identity is active, so it can differ from the folder that questions_dir
// gives.
fs::path setup_question_path(const fs::path& vault) {
  return registry_me_dir(vault) / "questions" / "setup-business.md";
}

std::size_t count_open_questions(const fs::path& vault) {
  std::size_t n = 0;
  for (const auto& card : read_cards(questions_dir(vault)))
    if (front_matter_field(card.text, "status") == "open") ++n;
  return n;
}

std::size_t badge_count(const fs::path& default_vault, const std::vector<fs::path>& window_vaults) {
  std::size_t n = count_open_questions(default_vault);
  // Each path adds its own count, so the list should hold neither the default vault nor a repeat.
  // The demo test applies to these vaults only, not to the default one.
  for (const auto& vault : window_vaults)
    if (!vault_paths::is_demo_household(vault)) n += count_open_questions(vault);
  return n;
}

SetupQuestionState setup_question_state(const fs::path& questions_folder) {
  struct Row {
    std::string name;
    std::optional<std::string> status;
    std::string asked_at;
    bool has_asked_at = false;
  };
  std::vector<Row> setup;
  for (const auto& card : read_cards(questions_folder)) {
    const auto kind = front_matter_field(card.text, "kind");
    if (!is_setup_question(kind, card.name)) continue;
    auto asked = front_matter_field(card.text, "asked_at");
    setup.push_back({card.name, front_matter_field(card.text, "status"), asked.value_or(""),
                     asked.has_value()});
  }
  // setup-business.md first, then the given order.
  auto first_then = [](auto less) {
    // Only when both or neither of the rows are the main file does less decide, which keeps the
    // order consistent for std::sort.
    return [less](const Row& a, const Row& b) {
      const bool a_main = a.name == "setup-business.md";
      const bool b_main = b.name == "setup-business.md";
      if (a_main != b_main) return a_main;
      return less(a, b);
    };
  };
  std::vector<Row> answered;
  std::vector<Row> open;
  for (const auto& r : setup) {
    if (r.status == "answered") answered.push_back(r);
    if (r.status == "open") open.push_back(r);
  }
  // One answered card outweighs any number of open ones, so Open is considered only when nothing
  // is answered.
  if (!answered.empty()) {
    std::sort(answered.begin(), answered.end(),
              first_then([](const Row& a, const Row& b) { return a.name < b.name; }));
    return {SetupQuestionState::Kind::Answered, answered.front().name, ""};
  }
  if (!open.empty()) {
    std::sort(open.begin(), open.end(), first_then([](const Row& a, const Row& b) {
                return a.asked_at != b.asked_at ? a.asked_at < b.asked_at : a.name < b.name;
              }));
    const Row& first = open.front();
    if (first.has_asked_at && !first.asked_at.empty())
      return {SetupQuestionState::Kind::Open, first.name, first.asked_at};
  }
  return {};
}

std::optional<std::string> answer_section(std::string_view note) {
  // The leading newline means that a heading on the note's very first line is not found. "a\n##
  // Answer\nYes\n\n## Notes" gives "Yes"; a heading that ends the note gives "", not none.
  const auto at = note.find("\n## Answer");
  if (at == std::string_view::npos) return std::nullopt;
  auto body_at = note.find('\n', at + 1);
  if (body_at == std::string_view::npos) return std::string();
  std::string_view body = note.substr(body_at + 1);
  const auto next = body.find("\n## ");
  if (next != std::string_view::npos) body = body.substr(0, next);
  return std::string(ascii::trim(body));
}

Result<std::optional<registry::ReadOnlyIndex>> open_index(const fs::path& vault) {
  const fs::path index_file = app_folders::vault_cache_dir(vault) / vault_paths::kRegistryIndexFile;
  std::error_code ec;
  // With the error code, exists() does not throw, and a path that cannot be examined counts as no
  // index. That is a successful, empty result, not a failure.
  if (!fs::exists(index_file, ec)) return std::optional<registry::ReadOnlyIndex>();
  return std::optional<registry::ReadOnlyIndex>(QM_TRY(registry::open_read_only(index_file)));
}

Result<std::optional<std::filesystem::path>> find_card(const std::filesystem::path& vault, std::string_view slug) {
  const std::filesystem::path folder = questions_dir(vault);
  std::error_code ec;
  std::filesystem::directory_iterator entries(folder, ec);
  if (ec) return fail("{}: {}", unicode::path_to_utf8_lossy(folder), ec.message());
  for (const auto& entry : entries) {
    const std::filesystem::path note = entry.path();
    if (note.extension() != ".md") continue;
    auto text = file_text::read_all(note);
    if (!text) continue;
    auto card = question_card::parse_card(*text);
    if (card && card->slug == slug) return note;
  }
  return std::nullopt;
}

}  // namespace qm::vault_reads
