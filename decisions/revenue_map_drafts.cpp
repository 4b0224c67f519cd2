/*
 * Reads the draft and batch notes of one map into a single view, collecting problems instead of
 * stopping at the first. check_drafts picks the notes by folder and `record`, gathers all drafts,
 * and only then hands each batch to check_batch, which ties the numbered list to those drafts and
 * the feedback to the list. Drafts still proposed that no unfinished batch lists are left over as
 * unbatched. batch_decided works on a batch already checked, because it looks at the drafts found
 * for its items.
 */
#include "decisions/revenue_map_drafts.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "decisions/card_frontmatter.hpp"

namespace qm::revenue_map_drafts {
namespace {


// The plus sign is dropped by hand because from_chars does not take one. \"+7\" and \"07\" both
// give 7; an empty text, \"-1\", \"1a\" and a number too large for 64 bits give none.
std::optional<std::uint64_t> item_number(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tests the shape only, not the calendar: \"2024-03-05-intro\" gives \"2024-03-05\", and
// \"2024-13-45\" would pass as well. The length is tested first so that the fixed positions can be
// read.
std::optional<std::string> date_of_slug(std::string_view slug) {
  if (slug.size() < 10 || slug[4] != '-' || slug[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i)
    if (i != 4 && i != 7 && (slug[i] < '0' || slug[i] > '9')) return std::nullopt;
  return std::string(slug.substr(0, 10));
}

// `number` counts from 1 over the whole note, front matter included, so a problem points at the
// line as an editor shows it.
struct BodyLine {
  std::uint64_t number;
  std::string_view text;
};

// The non-blank lines of every section of that name, with their numbers.
std::vector<BodyLine> section(std::string_view note, std::string_view name) {
  const auto all = card_frontmatter::lines(note);
  std::size_t first = 0;
  // Front matter is skipped so that nothing in it is taken for a heading. If its closing dashes
  // never come, `first` stays 0 and the whole note is read as body.
  if (note.starts_with("---\n") || note.starts_with("---\r\n"))
    for (std::size_t i = 1; i < all.size(); ++i)
      if (unicode::trim_white_space(all[i]) == "---") {
        first = i + 1;
        break;
      }
  std::vector<BodyLine> out;
  bool inside = false;
  for (std::size_t i = first; i < all.size(); ++i) {
    const std::string_view trimmed = unicode::trim_white_space(all[i]);
    // Only second-level headings open or close a section; a line such as \"### Later\" is returned
    // as content. The name is matched without regard to ASCII case, and sections of the same name
    // are joined.
    if (trimmed.starts_with("## ")) {
      inside = ascii::equals_ignoring_case(unicode::trim_white_space(trimmed.substr(3)), name);
      continue;
    }
    if (inside && !trimmed.empty()) out.push_back({i + 1, all[i]});
  }
  return out;
}

// The en and em dash take three bytes each in UTF-8, hence the 3. A mixed run goes as a whole, but
// the loop stops at a space, so the caller trims before and after.
std::string_view drop_leading_dashes(std::string_view text) {
  while (true) {
    if (text.starts_with("-")) text.remove_prefix(1);
    else if (text.starts_with("\xE2\x80\x93") || text.starts_with("\xE2\x80\x94")) text.remove_prefix(3);
    else return text;
  }
}

}  // namespace

std::string note_stem(std::string_view path) { return revenue_map::file_stem(path); }

// Adds to `problems` and never clears it, so one list can serve several batches. A line that
// cannot be read is reported and left out; one that reads well but contradicts the rest is
// reported and kept.
Batch check_batch(std::string_view path, std::string_view text, const std::vector<Draft>& drafts,
                  std::vector<Problem>& problems) {
  Batch batch;
  batch.slug = note_stem(path);
  batch.file = std::string(path);
  const auto problem = [&](std::optional<std::uint64_t> line, std::string message) {
    problems.push_back({batch.file, line, std::move(message)});
  };
  const auto status = revenue_map::trimmed_field(text, "status");
  batch.status = status.value_or("open");
  // An unknown status is reported and then treated as open, so the rest of the code meets just the
  // three values. A missing one is open without a problem.
  if (batch.status != "open" && batch.status != "answered" && batch.status != "done") {
    problem(std::nullopt, fmt::format("batch `status: {}` is open, answered or done", batch.status));
    batch.status = "open";
  }
  for (const auto& [number, raw] : section(text, "Drafts")) {
    const std::string_view line = unicode::trim_white_space(raw);
    // For \"2. [[drafts/intro|Intro]] — warm reply\" the number is 2, the link is cut at the bar
    // to \"drafts/intro\", the folder is dropped to leave \"intro\", and the reason is \"warm
    // reply\".
    const auto dot = line.find(". ");
    const auto n = dot == std::string_view::npos ? std::nullopt : item_number(line.substr(0, dot));
    if (!n) {
      problem(number, "a `## Drafts` line is `<n>. [[<draft>]] \xE2\x80\x94 why it is here`");
      continue;
    }
    const std::string_view rest = unicode::trim_white_space(line.substr(dot + 2));
    if (!rest.starts_with("[[")) {
      problem(number, fmt::format("item {} does not link a draft as `[[<draft file name>]]`", *n));
      continue;
    }
    const auto close = rest.find("]]", 2);
    if (close == std::string_view::npos) {
      problem(number, fmt::format("item {}: `[[` with no `]]`", *n));
      continue;
    }
    std::string_view link = rest.substr(2, close - 2);
    link = unicode::trim_white_space(link.substr(0, link.find('|')));
    // Goes through note_stem just as the slugs of the drafts do; the two must be formed the same
    // way for the lookup below to match.
    std::string name = note_stem(link.substr(link.rfind('/') == std::string_view::npos ? 0 : link.rfind('/') + 1));
    const std::string why(unicode::trim_white_space(drop_leading_dashes(unicode::trim_white_space(rest.substr(close + 2)))));
    if (why.empty()) {
      problem(number, fmt::format("item {} does not say why it is where it is", *n));
      continue;
    }
    // From here on problems no longer drop the item. The expected number counts the items kept so
    // far, so after an unreadable second line an item numbered 3 is told it should be 2.
    if (*n != batch.items.size() + 1)
      problem(number, fmt::format("item {} should be {}: the list is numbered in order", *n, batch.items.size() + 1));
    if (std::any_of(batch.items.begin(), batch.items.end(), [&](const BatchItem& item) { return item.draft == name; }))
      problem(number, fmt::format("`{}` is listed twice", name));
    // `found` takes a copy of the draft, and stays empty when the link matches none.
    BatchItem item{*n, name, why, std::nullopt};
    const auto found = std::find_if(drafts.begin(), drafts.end(), [&](const Draft& draft) { return draft.slug == name; });
    if (found == drafts.end())
      problem(number, fmt::format("`[[{}]]` names no draft on this map", name));
    else
      item.found = *found;
    batch.items.push_back(std::move(item));
  }
  // Going over the limit is only reported; the items beyond it stay in the batch.
  if (batch.items.size() > kBatchLimit)
    problem(std::nullopt, fmt::format("{} drafts: a batch holds at most {}", batch.items.size(), kBatchLimit));
  // Read after the list, wherever the section stands in the note, because each remark is checked
  // against the item numbers.
  for (const auto& [number, raw] : section(text, "Feedback")) {
    std::string_view line = unicode::trim_white_space(raw);
    while (!line.empty() && (line.front() == '-' || line.front() == '*')) line.remove_prefix(1);
    line = unicode::trim_white_space(line);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      problem(number, "feedback is `- <number or all>: <remark> \xE2\x80\x94 source: \xE2\x80\xA6`");
      continue;
    }
    const std::string_view key = unicode::trim_white_space(line.substr(0, colon));
    std::optional<std::uint64_t> item;
    // Only the exact word `all` leaves `item` empty, which means every item; another word is
    // reported and its line dropped.
    if (key != "all") {
      item = item_number(key);
      if (!item) {
        problem(number, fmt::format("feedback is about `{}`: a number in the list, or `all`", key));
        continue;
      }
    }
    const std::string_view after = line.substr(colon + 1);
    // The marker begins with a space, so `after` is searched untrimmed: in \"2: — source: …\" it
    // is found at position 0, which leads to the empty-feedback message and not the missing-source
    // one.
    constexpr std::string_view kMarker = " \xE2\x80\x94 source:";
    const auto marker = after.find(kMarker);
    if (marker == std::string_view::npos) {
      problem(number, "feedback cites where the remark came from (`\xE2\x80\x94 source: transcript:<memo>` for a voice memo)");
      continue;
    }
    const std::string remark(unicode::trim_white_space(after.substr(0, marker)));
    if (remark.empty()) {
      problem(number, "empty feedback");
      continue;
    }
    auto citation = revenue_map::parse_citation(after.substr(marker + kMarker.size()));
    // The result holds either the citation or a message saying what is wrong with it; past this
    // point it is sure to be a citation.
    if (auto* message = std::get_if<std::string>(&citation)) {
      problem(number, std::move(*message));
      continue;
    }
    if (item && std::none_of(batch.items.begin(), batch.items.end(), [&](const BatchItem& one) { return one.number == *item; }))
      problem(number, fmt::format("feedback about {}, which the list does not have", *item));
    batch.feedback.push_back({item, remark, std::move(std::get<revenue_map::Citation>(citation))});
  }
  // The mismatch is reported but the status is left as written.
  if (batch.status == "open" && !batch.feedback.empty())
    problem(std::nullopt, "the batch has feedback, so it is `status: answered`");
  return batch;
}

std::optional<DraftsView> check_drafts(const revenue_map::VaultFiles& files, std::string_view slug) {
  const std::string prefix = fmt::format("{}/{}/", "Notes/leadloom/maps", slug);
  std::map<std::string, const std::string*> notes;  // normalised path to text, in path order
  // Backslashes become slashes so that the prefix tests work on either kind of path. The values
  // point into `files`, and if two paths become equal the first one met is kept.
  for (const auto& [raw, text] : files) {
    std::string path(raw);
    std::replace(path.begin(), path.end(), '\\', '/');
    notes.emplace(std::move(path), &text);
  }
  if (!notes.contains(prefix + "map.md")) return std::nullopt;
  DraftsView view;
  std::vector<Draft> drafts;
  // Batches wait here until all drafts are known, since a batch note may sort before a draft it
  // links.
  std::vector<std::pair<std::string, const std::string*>> batches;
  for (const auto& [path, text] : notes) {
    if (!path.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(path).substr(prefix.size());
    std::string_view folder;
    if (rest.starts_with("drafts/")) folder = "drafts";
    else if (rest.starts_with("campaigns/")) folder = "campaigns";
    else continue;
    const std::string_view name = rest.substr(folder.size() + 1);
    // Only notes directly in the folder count; deeper ones and other file types are passed over
    // without a problem.
    if (name.find('/') != std::string_view::npos || !name.ends_with(".md")) continue;
    const auto record = revenue_map::trimmed_field(*text, "record");
    if (record == "draft") {
      const auto party = revenue_map::trimmed_field(*text, "party");
      const auto asset = revenue_map::trimmed_field(*text, "asset");
      // A draft must have exactly one subject. One with none or both is reported and not added, so
      // a batch that links it gets a no-draft problem too.
      if (!party && !asset) {
        view.problems.push_back({path, std::nullopt, "a draft names no `party:` or `asset:`"});
      } else if (party && asset) {
        view.problems.push_back({path, std::nullopt, "a draft names both `party:` and `asset:`; it is for one"});
      } else {
        const std::string stem = note_stem(path);
        drafts.push_back({stem, path, party ? "party" : "asset", party ? *party : *asset, revenue_map::trimmed_field(*text, "channel"),
                          revenue_map::trimmed_field(*text, "status"), revenue_map::trimmed_field(*text, "review"), date_of_slug(stem)});
      }
    } else if (record == "draft_batch" && folder == "drafts") {
      batches.push_back({path, text});
    } else {
      view.problems.push_back(
          {path, std::nullopt, fmt::format("`record: {}` in {}/: a draft or a draft_batch", record.value_or("?"), folder)});
    }
  }
  // Each draft of a repeated name gets its own problem. A batch linking that name takes the first
  // in path order, the one in campaigns/.
  for (const auto& draft : drafts)
    if (std::count_if(drafts.begin(), drafts.end(), [&](const Draft& other) { return other.slug == draft.slug; }) > 1)
      view.problems.push_back(
          {draft.file, std::nullopt,
           fmt::format("two drafts are named `{}` (drafts/ and campaigns/); a batch could not tell them apart", draft.slug)});
  for (const auto& [path, text] : batches) view.batches.push_back(check_batch(path, *text, drafts, view.problems));
  for (const auto& draft : drafts) {
    // A draft with no status is not proposed, so it is never listed as unbatched. An answered
    // batch still holds its drafts; a done one lets go of them, and a draft still proposed then
    // shows up again.
    if (draft.status != "proposed") continue;
    const bool held = std::any_of(view.batches.begin(), view.batches.end(), [&](const Batch& batch) {
      return batch.status != "done" && std::any_of(batch.items.begin(), batch.items.end(),
                                                   [&](const BatchItem& item) { return item.draft == draft.slug; });
    });
    if (!held) view.unbatched.push_back(draft);
  }
  std::stable_sort(view.unbatched.begin(), view.unbatched.end(), [](const Draft& a, const Draft& b) {
    if (a.date != b.date) return a.date < b.date;  // none first
    return a.slug < b.slug;
  });
  return view;
}

// The test for an empty list is needed because all_of is true of nothing. An item whose draft was
// not found, or has no status, keeps the batch undecided.
bool batch_decided(const Batch& batch) {
  return batch.status != "done" && !batch.items.empty() &&
         std::all_of(batch.items.begin(), batch.items.end(), [](const BatchItem& item) {
           return item.found && item.found->status && *item.found->status != "proposed";
         });
}

}  // namespace qm::revenue_map_drafts
