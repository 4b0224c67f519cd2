#pragma once
// The drafts of a revenue map and the batches the person answers: every
// outgoing piece as a draft note, grouped into numbered batch lists with a
// reason per draft and the person's feedback with its sources, read into one
// view with every problem found.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/zel_records.hpp"

namespace qm::zel_drafts {

using zel_records::Problem;

struct Draft {
  std::string slug;
  std::string file;
  std::string subject_kind;  // party or asset
  std::string subject;
  std::optional<std::string> channel;
  std::optional<std::string> status;
  std::optional<std::string> review;
  std::optional<std::string> date;  // from the file name's first ten characters
};

struct BatchItem {
  std::uint64_t number = 0;
  std::string draft;
  std::string why;
  std::optional<Draft> found;
};

struct Feedback {
  std::optional<std::uint64_t> item;  // none: every item
  std::string remark;
  zel_records::Citation source;
};

struct Batch {
  std::string slug;
  std::string file;
  std::string status;  // open, answered or done
  std::vector<BatchItem> items;
  std::vector<Feedback> feedback;
};

struct DraftsView {
  std::vector<Batch> batches;
  std::vector<Draft> unbatched;
  std::vector<Problem> problems;
};

inline constexpr std::size_t kBatchLimit = 100;

/// The drafts and batches of the map `slug`; none without its map.md.
std::optional<DraftsView> check_drafts(const zel_records::VaultFiles& files, std::string_view slug);
Batch check_batch(std::string_view path, std::string_view text, const std::vector<Draft>& drafts,
                  std::vector<Problem>& problems);
/// Whether every draft of an unfinished batch has been decided.
bool batch_decided(const Batch& batch);
std::string note_stem(std::string_view path);

}  // namespace qm::zel_drafts
