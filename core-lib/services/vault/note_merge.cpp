/*
 * Merges two versions of a note, with their base when there is one: key by key in the YAML front
 * matter, then the body as a whole. merge_note splits the texts, lets decide_derived_groups pick
 * one side for keys that belong together, and passes the keys through merge_key, which falls back
 * on key_rule. A key or body that nothing decides makes the whole note a Conflict; otherwise
 * front_text rebuilds the front matter from the sides' own wording. Values travel as pointers into
 * the split notes, null meaning an absent key, so those notes must outlive the merge.
 */
#include "services/vault/note_merge.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "utils/frontmatter.hpp"

namespace qm::note_merge {
namespace yaml = codec::yaml;
using yaml::Node;
namespace {

enum class Side { Ours, Theirs };

std::string_view side_name(Side side) {
  return side == Side::Ours ? "ours" : "theirs";
}

// Keys that are taken from one side together, so that a text is not paired with the other side's
// time or error. The name doubles as the key that holds the group's main text.
struct DerivedGroup {
  std::string_view name;
  std::string_view timestamp_key;
  std::vector<std::string_view> keys;
};

// The order matters: merge_body follows the first decided group, so caption goes before
// transcription. No key is in both lists, which lets a key have at most one decision.
const std::array<DerivedGroup, 2>& derived_groups() {
  static const std::array<DerivedGroup, 2> groups = {
      DerivedGroup{"caption",
                   "captioned_at",
                   {"caption", "captioned_at", "caption_model", "caption_error",
                    "caption_retry_after", "caption_fetch_attempts", "caption_source"}},
      DerivedGroup{"transcription",
                   "transcribed_at",
                   {"transcription", "transcribed_at", "transcription_language",
                    "transcription_translated", "transcription_error", "transcription_partial",
                    "transcription_elapsed_secs", "transcription_coverage_secs",
                    "transcription_accepted", "duration_secs", "source_file_xxhash", "title"}},
  };
  return groups;
}

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// A string value's text; none for any other value.
std::optional<std::string_view> text_of(const Node* value) {
  // The YAML type decides, not the characters: a bare 12 or true is no text here. The returned
  // view points into the node and lives no longer than it.
  if (value == nullptr || !value->is_scalar() || yaml::resolve(*value) != yaml::ScalarType::String)
    return std::nullopt;
  return std::string_view(value->text);
}

// Missing, non-text and blank values all give 0, so they lose to any real text in a length
// comparison.
std::size_t trimmed_length(const Node* value) {
  auto text = text_of(value);
  return text ? unicode::trim_white_space(*text).size() : 0;
}

// Integers are read as floating point too, so 12 and 12.5 can be compared with each other.
std::optional<double> number_of(const Node* value) {
  if (value == nullptr || !value->is_scalar()) return std::nullopt;
  switch (yaml::resolve(*value)) {
    case yaml::ScalarType::Int:
    case yaml::ScalarType::Float:
      return yaml::parse_float(value->text);
    default:
      return std::nullopt;
  }
}

// Structural equality: mappings regardless of key order, numbers within one
// kind, NaN equal to NaN.
bool equal_values(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  if (a.is_sequence()) {
    // Items are compared by position, so the same items in another order are a difference.
    if (a.items.size() != b.items.size()) return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
      if (!equal_values(a.items[i], b.items[i])) return false;
    return a.tag == b.tag;
  }
  if (a.is_mapping()) {
    // With equal sizes, finding each key of one mapping in the other is enough; no second pass the
    // other way is made.
    if (a.entries.size() != b.entries.size() || a.tag != b.tag) return false;
    for (const auto& entry : a.entries) {
      const Node* other = b.find(entry.key.text);
      if (other == nullptr || !equal_values(entry.value, *other)) return false;
    }
    return true;
  }
  const auto type = yaml::resolve(a);
  // The integer 1 and the float 1.0 differ here, as the types are compared before the values.
  if (type != yaml::resolve(b)) return false;
  switch (type) {
    case yaml::ScalarType::Null:
      return true;
    case yaml::ScalarType::Bool:
      return yaml::parse_bool(a.text) == yaml::parse_bool(b.text);
    case yaml::ScalarType::Int: {
      auto x = yaml::parse_int(a.text), y = yaml::parse_int(b.text);
      return x && y && x->negative == y->negative && x->magnitude == y->magnitude;
    }
    case yaml::ScalarType::Float: {
      auto x = yaml::parse_float(a.text), y = yaml::parse_float(b.text);
      // Floats that cannot both be read as numbers still count as equal when they are written
      // alike.
      if (!x || !y) return a.text == b.text;
      return (std::isnan(*x) && std::isnan(*y)) || *x == *y;
    }
    case yaml::ScalarType::String:
      return a.text == b.text;
  }
  return false;
}

bool equal_or_both_absent(const Node* a, const Node* b) {
  // With at least one pointer null, comparing the pointers is true only when both are null.
  if (a == nullptr || b == nullptr) return a == b;
  return equal_values(*a, *b);
}

// Compares two times: as instants when both are RFC 3339, else as texts.
int compare_times(std::string_view a, std::string_view b) {
  auto ta = yaml::parse_timestamp(a), tb = yaml::parse_timestamp(b);
  // Two spellings of one instant, such as 10:00Z and 12:00+02:00 on the same day, give 0. If only
  // one side can be read as a time, both are compared as plain text.
  if (ta && tb) return *ta < *tb ? -1 : (*tb < *ta ? 1 : 0);
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Collects what follows the first occurrence of the heading, up to the next line that starts with
// "## " or the end of the body. A "### " line does not stop it, since its third character is not a
// space. A missing heading and a blank section both give an empty string.
std::string transcript_after(std::string_view body, std::string_view heading) {
  auto at = body.find(heading);
  if (at == std::string_view::npos) return {};
  std::string_view rest = body.substr(at + heading.size());
  std::string joined;
  bool first = true;
  while (true) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.starts_with("## ")) break;
    if (!first) joined += '\n';
    joined += line;
    first = false;
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return std::string(unicode::trim_white_space(joined));
}

// Whether a side really has the group's content, as opposed to only its bookkeeping keys such as
// an error. A transcript may stand in the body instead of the front matter, so for that group both
// headings are tried as well.
bool has_derived_fact(const DerivedGroup& group, const Node& front, const std::string& body) {
  if (trimmed_length(front.find(group.name)) > 0) return true;
  if (group.name != "transcription") return false;
  return !transcript_after(body, "## Transcription").empty() ||
         !transcript_after(body, "## Audio Transcription").empty();
}

// Points into the static list of derived_groups, so it stays valid after the deciding function
// returns.
struct Decision {
  const DerivedGroup* group;
  Side winner;
};

// Needs a value that is not null. That holds where merge_note calls it, because merge_key returns
// false only when both sides have the key.
std::string written(const Node* value) {
  return std::string(unicode::trim_white_space(yaml::write_node(*value)));
}

// Items of a plain sequence; none for anything else.
const std::vector<Node>* plain_items(const Node* value) {
  if (value == nullptr || !value->is_sequence() || !value->tag.empty()) return nullptr;
  return &value->items;
}

// Either a pointer to one side's value or a node made by the rule. merge_key asks for the built
// one first, because the value is null in that case too.
struct KeyChoice {
  const Node* value = nullptr;  // null: the key is left out
  std::optional<Node> built;    // a value made here (the union)
  std::string reason;
};

// The key rules for a key both sides changed; none when no rule names it.
std::optional<KeyChoice> key_rule(std::string_view key, const Node* ours, const Node* theirs) {
  auto pick = [](const Node* v, std::string reason) {
    return KeyChoice{v, std::nullopt, std::move(reason)};
  };
  // The rules see only what is left after equal values, derived groups and one-sided changes. A
  // lock that both sides hold with the same value is therefore kept, not dropped.
  if (key == "lock") return pick(nullptr, "transient, dropped");
  // The error and partial keys of the derived groups get here only when their group has no winner.
  // If ours lacks the key, picking ours leaves it out.
  if (is_one_of(key, {"error", "caption_error", "transcription_error", "transcription_partial"}))
    return pick(ours, "diagnostic: this Mac's own");
  if (is_one_of(key, {"photo_uuid", "source_file", "local_identifier"}))
    return pick(ours, "per-device: this Mac keeps its own");
  if (is_one_of(key, {"status", "audio_status", "visual_status"})) {
    // A missing or non-text status ranks 0, like an unknown word. With ours "failed" (1) and
    // theirs "pending" (3) theirs is taken; an equal rank keeps ours.
    auto rank = [](const Node* v) { return status_rank(text_of(v).value_or("")); };
    return rank(theirs) > rank(ours) ? pick(theirs, "status rank: theirs")
                                     : pick(ours, "status rank: ours");
  }
  if (key == "ocr_text")
    return pick(trimmed_length(theirs) > trimmed_length(ours) ? theirs : ours,
                "longer OCR text wins");
  if (key == "duration_secs") {
    // Stands in for a missing or non-numeric value, so that any ordinary number on the other side
    // beats it. Equal values keep ours.
    const double lowest = std::numeric_limits<double>::lowest();
    return pick(
        number_of(ours).value_or(lowest) < number_of(theirs).value_or(lowest) ? theirs : ours,
        "larger measurement wins");
  }
  const bool earliest = is_one_of(key, {"captured_at", "original_captured_at", "md_created_at"});
  const bool newest = is_one_of(key, {"reviewed_at", "last_synced_at"});
  if (earliest || newest) {
    std::string reason = earliest ? "earliest wins" : "newest wins";
    auto a = text_of(ours), b = text_of(theirs);
    // Without two texts there is nothing to compare, so ours is kept whenever it is there,
    // whatever its type.
    if (!a || !b) return pick(ours != nullptr ? ours : theirs, std::move(reason));
    const int order = compare_times(*a, *b);
    // Ties fall differently: two spellings of the same instant give ours for the earliest rule and
    // theirs for the newest one.
    if (earliest) return pick(order > 0 ? theirs : ours, std::move(reason));
    return pick(order > 0 ? ours : theirs, std::move(reason));
  }
  if (is_one_of(key, {"people", "albums", "life_domains", "visible_life_assets"})) {
    // Ours come first in their order, then what only theirs has: [a, b] and [b, c] give [a, b, c].
    // Repeats within one side are dropped as well. The base is not consulted, so an item removed
    // on one side comes back if the other still lists it. A side that is not a plain sequence adds
    // nothing.
    Node merged = Node::sequence();
    for (const Node* side : {ours, theirs})
      if (const auto* items = plain_items(side))
        for (const auto& item : *items)
          if (std::none_of(merged.items.begin(), merged.items.end(),
                           [&](const Node& kept) { return equal_values(kept, item); }))
            merged.items.push_back(item);
    return KeyChoice{nullptr, std::move(merged), "union of both"};
  }
  return std::nullopt;
}

// Looked up only for notes that entity_kind recognises; elsewhere these names are ordinary keys.
// For "events" the list is not needed, as each key that gets that far is treated as computed.
constexpr std::array<std::string_view, 12> kComputedEntityKeys = {
    "members",        "date_end",        "subtitle",        "last_seen",
    "first_seen",     "date_start",      "confidence",      "photo_count",
    "co_occurs_with", "memory_category", "source_evidence", "best_photo_uuid"};

// The trailing slashes limit the match to files inside these folders.
bool is_mirror_derived(std::string_view path) {
  return path.starts_with("Notes/status/") || path.starts_with("Notes/transcriptions/") ||
         path.starts_with("Notes/questions/");
}

const Node* side_value(Side side, const Node* ours, const Node* theirs) {
  return side == Side::Ours ? ours : theirs;
}

// The derived groups (caption, transcription) whose keys differ, each with
// the side that wins it as a whole; a reason is added for each.
std::vector<Decision> decide_derived_groups(const Node& o, const std::string& our_body,
                                            const Node& t, const std::string& their_body,
                                            std::vector<MergeReason>& reasons) {
  std::vector<Decision> decisions;
  for (const auto& group : derived_groups()) {
    const bool ours_has = has_derived_fact(group, o, our_body);
    const bool theirs_has = has_derived_fact(group, t, their_body);
    // One differing key is enough to put the whole group up for decision. A difference in the body
    // alone is not, and is left to merge_body.
    const bool differs = std::any_of(
        group.keys.begin(), group.keys.end(),
        [&](std::string_view key) { return !equal_or_both_absent(o.find(key), t.find(key)); });
    if (!differs) continue;
    Side winner;
    std::string reason;
    if (ours_has && theirs_has) {
      auto a = text_of(o.find(group.timestamp_key)), c = text_of(t.find(group.timestamp_key));
      if (a && c) {
        // The same instant on both sides goes to theirs, as only a strictly later time makes ours
        // win.
        winner = compare_times(*a, *c) > 0 ? Side::Ours : Side::Theirs;
        reason = fmt::format("newer {}: {}", group.timestamp_key, side_name(winner));
      } else {
        // Here a tie goes to ours. A transcript that stands only in the body has length 0 in this
        // comparison.
        winner = trimmed_length(t.find(group.name)) > trimmed_length(o.find(group.name))
                     ? Side::Theirs
                     : Side::Ours;
        reason = fmt::format("no timestamp; longer content: {}", side_name(winner));
      }
    } else if (ours_has || theirs_has) {
      winner = ours_has ? Side::Ours : Side::Theirs;
      reason = fmt::format("content beats none: {}", side_name(winner));
    } else {
      // Neither side has content, so no winner is named and the group's keys are merged one by one
      // like any others.
      continue;
    }
    decisions.push_back({&group, winner});
    reasons.push_back({std::string(group.name), std::move(reason)});
  }
  return decisions;
}

// The keys of both front matters: ours in their order, then the keys only
// theirs has.
std::vector<std::string> merged_key_order(const Node& o, const Node& t) {
  // A key that only the base has is not listed, so one removed on both sides stays removed.
  std::vector<std::string> keys;
  for (const auto& entry : o.entries)
    if (std::find(keys.begin(), keys.end(), entry.key.text) == keys.end())
      keys.push_back(entry.key.text);
  for (const auto& entry : t.entries)
    if (o.find(entry.key.text) == nullptr &&
        std::find(keys.begin(), keys.end(), entry.key.text) == keys.end())
      keys.push_back(entry.key.text);
  return keys;
}

// The merged front matter being built, with the reasons of its choices.
struct FrontMerge {
  Node merged = Node::mapping();
  std::vector<MergeReason>& reasons;
  // For each merged entry, the value it was taken from (one side's own, or
  // one built here).
  std::vector<const Node*> taken_from;

  void put(const std::string& key, const Node* value) {
    // An absent winner means the key is left out, which is how a removal is carried over. The
    // overload with a reason still records it, so the reasons can name a key that the result
    // lacks.
    if (value == nullptr) return;
    merged.entries.push_back({Node::scalar(key), *value});
    // Serves as an identity only: front_text compares this address with the sides' entries and
    // must not read through it, since a built value no longer exists by then.
    taken_from.push_back(value);
  }
  void put(const std::string& key, const Node* value, std::string reason) {
    put(key, value);
    reasons.push_back({key, std::move(reason)});
  }
};

// Merges one key into `out`: equal values, the derived group's winner, the
// side that alone changed it, the key rules, the entity rules, then content
// over none. False when both sides changed it and nothing decides.
bool merge_key(FrontMerge& out, const std::string& key, const std::optional<std::string>& kind,
               const Decision* decision, const Node* bv, const Node* ov, const Node* tv) {
  // Comes before the group decision, so a key both sides agree on is taken without a reason.
  if (ov != nullptr && tv != nullptr && equal_values(*ov, *tv)) {
    out.put(key, ov);
    return true;
  }
  if (decision != nullptr) {
    // The winner's lack of a key counts too: if ours wins and has no caption_error, theirs is
    // dropped. No reason is added, as the group already has one.
    out.put(key, side_value(decision->winner, ov, tv));
    return true;
  }
  // Without a base value, a key on one side alone counts as added there. With both present and
  // different, neither side can be called unchanged, and the rules below decide.
  if (bv == nullptr) {
    if (ov != nullptr && tv == nullptr) {
      out.put(key, ov, "only ours changed");
      return true;
    }
    if (tv != nullptr && ov == nullptr) {
      out.put(key, tv, "only theirs changed");
      return true;
    }
  } else {
    if (ov != nullptr && equal_values(*ov, *bv)) {
      // Theirs may be null here: a key removed there and untouched on ours is removed from the
      // result.
      out.put(key, tv, "only theirs changed");
      return true;
    }
    if (tv != nullptr && equal_values(*tv, *bv)) {
      out.put(key, ov, "only ours changed");
      return true;
    }
  }
  if (auto choice = key_rule(key, ov, tv)) {
    out.put(key, choice->built ? &*choice->built : choice->value, std::move(choice->reason));
    return true;
  }
  if (kind == "groups" && key == "name" && is_generated_group_name(ov) &&
      is_generated_group_name(tv)) {
    out.put(key, ov, "both are generated group names: this Mac's own");
    return true;
  }
  // Must stay ahead of the content checks below: ours is taken even when it lacks the key, because
  // the value is computed again.
  if (kind &&
      (*kind == "events" || std::find(kComputedEntityKeys.begin(), kComputedEntityKeys.end(),
                                      key) != kComputedEntityKeys.end())) {
    out.put(
        key, ov,
        fmt::format(
            "computed for the {} entity from this Mac's index: this Mac's own; the next pass writes it again",
            *kind));
    return true;
  }
  // Reached when one side removed a key and the other changed it: the change wins over the
  // removal.
  if (ov == nullptr) {
    out.put(key, tv, "content beats none: theirs");
    return true;
  }
  if (tv == nullptr) {
    out.put(key, ov, "content beats none: ours");
    return true;
  }
  return false;
}

// One side's front matter as read: its mapping and each entry's text.
struct WrittenFront {
  const Node& map;
  // Runs parallel to the mapping's entries: the text at an index belongs to the entry at the same
  // index.
  std::vector<std::string> texts;
};

// The merged front matter's text: each entry a side kept is written as that
// side wrote it (its indentation, quoting and comments), an entry built here
// anew; the whole written anew when the parts would not read back as the
// merged entries.
std::string front_text(const FrontMerge& front, const WrittenFront& ours,
                       const WrittenFront& theirs) {
  const std::string anew = yaml::write_node(front.merged);
  // Finds the entry by address, not by value, so the mappings given here must be the very nodes
  // that the merged values were picked from.
  auto as_written = [&](const Node* value) -> const std::string* {
    for (const WrittenFront* side : {&ours, &theirs})
      for (std::size_t i = 0; i < side->map.entries.size(); ++i)
        if (&side->map.entries[i].value == value) return &side->texts[i];
    return nullptr;
  };
  std::string text;
  for (std::size_t i = 0; i < front.merged.entries.size(); ++i) {
    if (const std::string* kept = as_written(front.taken_from[i])) {
      text += *kept;
    } else {
      Node one = Node::mapping();
      one.entries.push_back(front.merged.entries[i]);
      text += yaml::write_node(one);
      if (!text.empty() && !text.ends_with('\n')) text += '\n';
    }
  }
  // The pieces come from two files and may not fit together as one mapping. The text is used only
  // if it reads back with the same number of entries, in the same order, with the same keys and
  // values.
  auto parsed = yaml::parse(text);
  if (!parsed || !parsed->is_mapping() ||
      parsed->entries.size() != front.merged.entries.size())
    return anew;
  for (std::size_t i = 0; i < parsed->entries.size(); ++i)
    if (!yaml::same_value(parsed->entries[i].key, front.merged.entries[i].key) ||
        !yaml::same_value(parsed->entries[i].value, front.merged.entries[i].value))
      return anew;
  return text;
}

// The merged body: the common one, the one only one side changed, or the
// side of the first derived group decided; none when nothing decides it.
std::optional<std::string> merge_body(const std::string& base_body, const std::string& our_body,
                                      const std::string& their_body,
                                      const std::vector<Decision>& decisions,
                                      std::vector<MergeReason>& reasons) {
  if (our_body == their_body) return our_body;
  if (our_body == base_body) {
    reasons.push_back({"body", "only theirs changed"});
    return their_body;
  }
  if (their_body == base_body) {
    reasons.push_back({"body", "only ours changed"});
    return our_body;
  }
  if (decisions.empty()) return std::nullopt;
  // If both groups were decided for different sides, the body follows the caption's side, as that
  // group is decided first.
  const Decision& first = decisions.front();
  reasons.push_back({"body", fmt::format("follows the {} group: {}", first.group->name,
                                         side_name(first.winner))});
  return first.winner == Side::Ours ? our_body : their_body;
}

}  // namespace

// Orders the states for the merge, where the higher number wins. Any other word, and the empty
// text used for a missing status, gives 0.
int status_rank(std::string_view status) {
  if (status == "done") return 5;
  if (status == "not_applicable") return 4;
  if (status == "pending") return 3;
  if (status == "cancelled") return 2;
  if (status == "failed") return 1;
  return 0;
}

// Accepts exactly four segments, as in "Registry/x/people/y.md", which gives "people". The second
// segment may be anything; a deeper or shallower path gives none.
std::optional<std::string> entity_kind(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    auto end = path.find('/', start);
    segments.push_back(path.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (segments.size() != 4 || segments[0] != "Registry" || !segments[3].ends_with(".md"))
    return std::nullopt;
  if (is_one_of(segments[2], {"people", "places", "events", "groups"}))
    return std::string(segments[2]);
  return std::nullopt;
}

// Recognises names such as "A + B + 3 others (family)": the suffix goes first, the text after the
// last " + " is "3 others", and without " others" only the digits "3" remain. A name without a " +
// " or without the count is not taken as generated.
bool is_generated_group_name(const Node* value) {
  auto text = text_of(value);
  if (!text) return false;
  std::string_view name = *text;
  while (name.ends_with(" (family)"))
    name.remove_suffix(9);
  while (name.ends_with(" (colleagues)"))
    name.remove_suffix(13);
  auto plus = name.rfind(" + ");
  if (plus == std::string_view::npos) return false;
  std::string_view tail = name.substr(plus + 3);
  if (!tail.ends_with(" others")) return false;
  tail.remove_suffix(7);
  return ascii::all_digits(tail);
}

// Whenever the front matter is missing, unclosed or not a mapping, the whole text is returned as
// the body. In "---\na: 1\n---\nText" the closing mark is found at 8, the block is the 4
// characters from 4 on, and the body starts after the mark.
SplitNote split_note(std::string_view text) {
  SplitNote out{std::nullopt, std::string(text), {}};
  if (!text.starts_with("---\n")) return out;
  auto close = text.find("\n---", 4);
  if (close == std::string_view::npos) return out;
  const std::string_view block = text.substr(4, close - 4);
  auto front = yaml::parse(block);
  if (!front || !front->is_mapping()) return out;
  std::string_view body = text.substr(close + 4);
  // Only the line end of the closing mark goes; a blank line after it belongs to the body.
  // merge_note puts that one line end back.
  if (body.starts_with("\n")) body.remove_prefix(1);
  out.front = std::move(*front);
  out.front_text = std::string(block);
  out.body = std::string(body);
  return out;
}

MergeResolution merge_note(std::string_view path, const std::optional<std::string>& base,
                           const std::string& ours, const std::string& theirs) {
  // These two answers come before any parsing, so they also hold for files without front matter.
  if (ours == theirs) return Merged{ours, {}};
  if (is_mirror_derived(path))
    return Merged{ours,
                  {{"file", "mirror-derived: this Mac's copy, regenerated within seconds anyway"}}};

  SplitNote our_note = split_note(ours), their_note = split_note(theirs);
  if (!our_note.front || !their_note.front)
    return Conflict{
        fmt::format("{}: both Macs changed the text and git could not merge the lines", path), {}};
  SplitNote base_note = base ? split_note(*base) : SplitNote{};
  const Node empty = Node::mapping();
  const Node& o = *our_note.front;
  const Node& t = *their_note.front;
  // A missing base, or one without front matter, acts as an empty mapping, so each key then looks
  // as if it had been added.
  const Node& b = base_note.front ? *base_note.front : empty;

  std::vector<MergeReason> reasons;
  const std::vector<Decision> decisions =
      decide_derived_groups(o, our_note.body, t, their_note.body, reasons);
  auto decision_for = [&](std::string_view key) -> const Decision* {
    for (const auto& d : decisions)
      if (std::find(d.group->keys.begin(), d.group->keys.end(), key) != d.group->keys.end())
        return &d;
    return nullptr;
  };

  const auto kind = entity_kind(path);
  FrontMerge front{Node::mapping(), reasons, {}};
  std::vector<std::string> unresolved;
  // The loop goes on after an undecided key, so that the conflict names all of them at once.
  for (const auto& key : merged_key_order(o, t)) {
    const Node* ov = o.find(key);
    const Node* tv = t.find(key);
    if (!merge_key(front, key, kind, decision_for(key), b.find(key), ov, tv))
      unresolved.push_back(fmt::format("`{}` changed on both Macs: ours={} theirs={}", key,
                                       written(ov), written(tv)));
  }
  if (!unresolved.empty())
    return Conflict{fmt::format("{}: {}", path, fmt::join(unresolved, "; ")), std::move(reasons)};

  // Without a base this is empty, so an empty body on one side counts as unchanged and the other
  // side's text is taken.
  const std::string base_body = base ? base_note.body : std::string();
  auto body = merge_body(base_body, our_note.body, their_note.body, decisions, reasons);
  if (!body)
    return Conflict{
        fmt::format(
            "{}: both Macs changed the text below the frontmatter and no derived fact decides it",
            path),
        std::move(reasons)};
  std::string merged_front =
      front_text(front, {o, frontmatter::entry_texts(our_note.front_text, o)},
                 {t, frontmatter::entry_texts(their_note.front_text, t)});
  // The closing mark must start on a line of its own, or split_note would not find it again.
  if (!merged_front.empty() && !merged_front.ends_with('\n')) merged_front += '\n';
  return Merged{"---\n" + merged_front + "---\n" + *body, std::move(reasons)};
}

}  // namespace qm::note_merge
