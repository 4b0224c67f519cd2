#pragma once
// The life-areas edition's work streams (a client, a product, a project that
// keeps going): the card asking for them, each stream's "Keep working" card
// and the answer that hands the stream to a round, the standing goal
// workstreams' first jobs, and the edition's open asks. Nothing here starts
// a round: the caller starts one for every name it is given.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/product_editions.hpp"
#include "decisions/help_list.hpp"
#include "records/workstream_records.hpp"
#include "services/life_areas/help_list_setup.hpp"

namespace qm::workstream_questions {

using product_editions::Edition;
using LocalTime = std::chrono::local_seconds;

inline constexpr std::string_view kStreamsArea = "Your work streams";
inline constexpr std::string_view kStreamsMaker = "biz-streams";
inline constexpr std::string_view kStreamsCard = "work-streams";
/// An answered card whose answer time cannot be read counts as this long ago.
inline constexpr std::int64_t kLongAgo = (std::int64_t{1} << 62) - 1;

/// What a stream's card says: none, open, the person's answer (taken or
/// not, and how many minutes ago), or set aside (anything else).
struct CardState {
  enum class Kind { None, Open, Answered, SetAside };
  Kind kind = Kind::None;
  bool taken = false;
  std::int64_t minutes = 0;
};
CardState card_state(const std::optional<std::string_view>& card, LocalTime now);
/// Whole minutes from the UTC time (in local time) to now, toward zero.
std::int64_t minutes_since(LocalTime now, std::int64_t utc_unix_seconds);
/// "{asked_at}|{slug}".
std::string card_order_key(const help_list_setup::CardFile& card);

/// The edition's workstreams in the "Your work streams" area, but the
/// stream maker.
std::vector<workstream_records::WorkstreamSummary> work_stream_list(
    const std::filesystem::path& vault, Edition edition);
/// The names of the workstreams of an area, in order.
std::vector<std::string> area_workstream_names(
    const std::vector<workstream_records::WorkstreamSummary>& workstreams,
    std::string_view area_slug);
/// The ".md" files directly in "Notes/tendwell/asks", sorted.
std::vector<std::filesystem::path> open_asks(const std::filesystem::path& vault);

/// Sets the card's `picked_up_at`, unless the card changed since `card` was
/// read (then it is left to whoever changed it).
void mark_card_taken(const help_list_setup::CardFile& card);

/// The set-up round's step for a business help list: asks for the streams
/// once, and gives the standing goal workstreams their first job.
void set_up_work_streams(const std::filesystem::path& vault, const help_list::HelpList& list,
                         const std::optional<std::filesystem::path>& questions, LocalTime now);

/// What keeping the streams moving asks of its caller.
struct MovingChecks {
  /// Whether the person accepted the agent terms.
  std::function<bool()> terms_accepted;
  /// Whether a "workstream" round for that target runs now.
  std::function<bool(std::string_view target)> round_running;
};
/// The workstreams to start a round for, the stream maker first; new Keep
/// working cards are written on the way.
std::vector<std::string> keep_streams_moving(const std::filesystem::path& vault, Edition edition,
                                             const std::optional<std::filesystem::path>& questions,
                                             LocalTime now, const MovingChecks& checks);

}  // namespace qm::workstream_questions
