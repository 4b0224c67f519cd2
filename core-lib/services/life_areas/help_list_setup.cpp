/*
 * Finds the person's first set-up answer among the vault's question cards and keeps the help list
 * that is made from it. ensure_help_list is the main path: it reads the list, and when there is
 * none it picks the kind of list, takes the answer from the matching card and writes the result,
 * then adds new catalogue lines. State lives in the vault's files and no note is cached, so a call
 * sees what the disk holds at that moment. Writers return an error text, and none means success.
 */
#include "services/life_areas/help_list_setup.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "services/agents/studios.hpp"
#include "utils/file_text.hpp"
#include "codec/yaml.hpp"
#include "decisions/card_frontmatter.hpp"
#include "utils/frontmatter.hpp"

namespace qm::help_list_setup {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("help_list_setup");
  return l;
}

constexpr std::string_view kHelpListFile = "what-i-help-with.md";
// Compared whole with the answer's first line, so changing a letter here makes matching answers
// already in the vault count as Personal.
constexpr std::string_view kForWork = "For my work: this computer is for work.";

fs::path help_list_path(const fs::path& vault) { return vault / kFolder / kHelpListFile; }

}  // namespace

// The temporary sits beside the target, so the rename stays within one folder and a reader finds
// the old note or the new one, not half of one. A failed rename leaves the temporary behind.
std::optional<std::string> write_via_tmp(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fmt::format("Could not create {}: {}", path.parent_path().string(), ec.message());
  fs::path temporary = path;
  temporary.replace_extension("md.tmp");
  {
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing is tried even after a short write, so the handle is not leaked; its result counts
    // because buffered bytes may fail only at this point.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed)
      return fmt::format("Could not write {}: {}", temporary.string(), std::error_code(errno, std::generic_category()).message());
  }
  fs::rename(temporary, path, ec);
  if (ec) return fmt::format("Could not replace {}: {}", path.string(), ec.message());
  return std::nullopt;
}

std::vector<CardFile> question_cards(const fs::path& vault) {
  std::vector<CardFile> cards;
  std::error_code ec;
  for (fs::directory_iterator identity(vault / "Registry", ec), end; !ec && identity != end; identity.increment(ec)) {
    // A separate error code keeps an identity without a questions folder from ending the walk over
    // the others.
    std::error_code qec;
    for (fs::directory_iterator card(identity->path() / "questions", qec), cend; !qec && card != cend;
         card.increment(qec)) {
      if (card->path().extension() != ".md") continue;
      auto text = file_text::read_all(card->path());
      if (!text || !unicode::is_valid_utf8(*text)) continue;
      cards.push_back({card->path(), unicode::path_to_utf8_lossy(card->path().stem()), std::move(*text)});
    }
  }
  return cards;
}

std::vector<std::pair<std::string, std::string>> question_card_texts(const fs::path& vault) {
  std::vector<std::pair<std::string, std::string>> texts;
  for (auto& card : question_cards(vault)) texts.emplace_back(std::move(card.slug), std::move(card.text));
  return texts;
}

// A later Answer heading clears what an earlier one gathered: Answer "A", Notes, Answer "B" gives
// "B". A line starting with "### " is no heading here and stays in the text.
std::string answer_section(std::string_view body) {
  std::string collected;
  bool collecting = false;
  for (const auto line : card_frontmatter::lines(body)) {
    if (line.starts_with("## ")) {
      std::string_view heading = line;
      while (heading.starts_with("## ")) heading.remove_prefix(3);
      collecting = heading.starts_with("Answer");
      if (collecting) collected.clear();
      continue;
    }
    if (!collecting) continue;
    collected.append(line);
    collected += '\n';
  }
  return std::string(unicode::trim_white_space(collected));
}

// A card that fails a check is passed over and the search goes on, since another identity may hold
// a card with the same slug.
std::optional<std::string> find_card_answer(const std::vector<std::pair<std::string, std::string>>& cards,
                                            std::string_view slug) {
  for (const auto& [card_slug, text] : cards) {
    if (card_slug != slug) continue;
    auto parts = frontmatter::split(text);
    auto node = frontmatter::parse_frontmatter_node(text);
    if (!parts || !node) continue;
    if (frontmatter::yaml_string_field(*node, "status") != "answered") continue;
    const auto by = frontmatter::yaml_string_field(*node, "answered_by");
    // A card without answered_by counts as the person's own; one that names somebody else does
    // not.
    if (by && *by != "user") continue;
    std::string answer = frontmatter::yaml_string_field(*node, "answer").value_or("");
    // The body is read only when the field is empty, and before the checks below, so they cover
    // both sources.
    if (answer.empty()) answer = answer_section(parts->body);
    if (frontmatter::yaml_string_field(*node, "off_reasons")) continue;
    if (answer.starts_with("Something's off")) continue;
    if (unicode::trim_white_space(answer).empty()) continue;
    return answer;
  }
  return std::nullopt;
}

bool answer_says_for_work(std::string_view answer) {
  for (const auto line : card_frontmatter::lines(answer)) {
    const auto trimmed = unicode::trim_white_space(line);
    // The first line that is not blank decides; the work sentence further down does not count.
    if (!trimmed.empty()) return trimmed == kForWork;
  }
  return false;
}

std::optional<std::pair<std::string, std::string>> read_workspace(const fs::path& vault) {
  auto text = file_text::read_all(vault / kFolder / "workspace.md");
  if (!text) return std::nullopt;
  auto name = studios::frontmatter_field(*text, "name");
  if (!name) return std::nullopt;
  return std::pair{std::move(*name), studios::frontmatter_field(*text, "shared").value_or("")};
}

help_list::ListKind help_list_kind(const fs::path& vault) {
  // A workspace note with a name outranks the card; without a note or a usable answer the list is
  // Personal.
  if (read_workspace(vault)) return help_list::ListKind::Team;
  const auto answer = find_card_answer(question_card_texts(vault), "setup-business");
  return answer && answer_says_for_work(*answer) ? help_list::ListKind::Business
                                                 : help_list::ListKind::Personal;
}

std::optional<help_list::HelpList> read_help_list(const fs::path& vault) {
  auto text = file_text::read_all(help_list_path(vault));
  if (!text) return std::nullopt;
  return help_list::parse_help_list(*text);
}

std::optional<std::string> write_help_list(const fs::path& vault, const help_list::HelpList& list) {
  return write_via_tmp(help_list_path(vault), help_list::render_help_list(list));
}

std::optional<help_list::HelpList> ensure_help_list(const fs::path& vault) {
  auto list = read_help_list(vault);
  if (!list) {
    const auto kind = help_list_kind(vault);
    const auto answer = find_card_answer(question_card_texts(vault),
                                         kind == help_list::ListKind::Team ? "setup-team" : "setup-business");
    if (!answer) return std::nullopt;
    list = help_list::help_list_from_first_screen(kind, *answer);
    // Giving none here leaves no list on disk, so the next call starts again from the answer.
    if (auto failed = write_help_list(vault, *list)) {
      logger()->warn("Setting up: could not write the list: {}", *failed);
      return std::nullopt;
    }
    logger()->info("Setting up: the first answer is now the list ({} ticked)", help_list::count_marked(*list));
  }
  // A failed write here still returns the longer list; the file keeps its old lines and the next
  // call tries again.
  if (help_list::add_new_catalog_items(*list))
    if (auto failed = write_help_list(vault, *list)) logger()->warn("Setting up: could not add the new lines: {}", *failed);
  return list;
}

}  // namespace qm::help_list_setup
