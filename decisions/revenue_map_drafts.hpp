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

#include "codec/describe.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_json.hpp"

namespace qm::revenue_map_drafts {

using revenue_map::Problem;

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
  revenue_map::Citation source;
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
std::optional<DraftsView> check_drafts(const revenue_map::VaultFiles& files, std::string_view slug);
Batch check_batch(std::string_view path, std::string_view text, const std::vector<Draft>& drafts,
                  std::vector<Problem>& problems);
/// Whether every draft of an unfinished batch has been decided.
bool batch_decided(const Batch& batch);
std::string note_stem(std::string_view path);

}  // namespace qm::revenue_map_drafts

// The drafts view is written as a JSON value: every key present, an absent
// value as null, but a batch item whose draft was not found has no `found`.
namespace qm::codec {

template <>
struct Describe<revenue_map_drafts::Draft> {
  using R = revenue_map_drafts::Draft;
  static constexpr std::string_view name = "Draft";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("file", &R::file), field("subject_kind", &R::subject_kind),
      field("subject", &R::subject), field("channel", &R::channel), field("status", &R::status),
      field("review", &R::review), field("date", &R::date));
};

template <>
struct Describe<revenue_map_drafts::BatchItem> {
  using R = revenue_map_drafts::BatchItem;
  static constexpr std::string_view name = "BatchItem";
  static constexpr auto fields = std::make_tuple(field("number", &R::number), field("draft", &R::draft),
                                                 field("why", &R::why), field("found", &R::found).skip_if_none());
};

template <>
struct Describe<revenue_map_drafts::Feedback> {
  using R = revenue_map_drafts::Feedback;
  static constexpr std::string_view name = "Feedback";
  static constexpr auto fields =
      std::make_tuple(field("item", &R::item), field("remark", &R::remark), field("source", &R::source));
};

template <>
struct Describe<revenue_map_drafts::Batch> {
  using R = revenue_map_drafts::Batch;
  static constexpr std::string_view name = "Batch";
  static constexpr auto fields =
      std::make_tuple(field("slug", &R::slug), field("file", &R::file), field("status", &R::status),
                      field("items", &R::items), field("feedback", &R::feedback));
};

template <>
struct Describe<revenue_map_drafts::DraftsView> {
  using R = revenue_map_drafts::DraftsView;
  static constexpr std::string_view name = "DraftsView";
  static constexpr auto fields = std::make_tuple(field("batches", &R::batches), field("unbatched", &R::unbatched),
                                                 field("problems", &R::problems));
};

}  // namespace qm::codec
