#pragma once
// The merge policy of a vault note that both machines changed where git
// cannot merge the lines: the front matter key by key, by facts the notes
// carry (which side has a caption or a transcript, which time is newer,
// which status is further along), and the body as a whole. A pure function
// of the note's path and its three texts.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/yaml.hpp"

namespace qm::note_merge {

struct MergeReason {
  std::string subject;  // a front-matter key, a group name, "body" or "file"
  std::string reason;
  friend bool operator==(const MergeReason&, const MergeReason&) = default;
};

struct Merged {
  std::string text;
  std::vector<MergeReason> reasons;
};
struct Conflict {
  std::string message;
  std::vector<MergeReason> reasons;  // made before the refusal
};
using MergeResolution = std::variant<Merged, Conflict>;

/// Merges ours and theirs of the note at `path` (vault-relative, "/").
/// `base` is the common ancestor's text, none when it had no such file.
MergeResolution merge_note(std::string_view path, const std::optional<std::string>& base,
                           const std::string& ours, const std::string& theirs);

/// A note's front-matter mapping (none when it has none), its text as
/// written and its body.
struct SplitNote {
  std::optional<codec::yaml::Node> front;
  std::string body;
  std::string front_text;
};
SplitNote split_note(std::string_view text);

/// "done" 5, "not_applicable" 4, "pending" 3, "cancelled" 2, "failed" 1, else 0.
int status_rank(std::string_view status);
/// "people", "places", "events" or "groups" for an entity note's path.
std::optional<std::string> entity_kind(std::string_view path);
/// A group name as entity generation writes it ("Ann + 3 others (family)").
bool is_generated_group_name(const codec::yaml::Node* value);

}  // namespace qm::note_merge
