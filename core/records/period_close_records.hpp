#pragma once
// Records of the bookkeeping routes: the bodies that update a period-close
// run, its correspondence and material lines, close a period by hand, ask
// the after-close favour and record its outcome; and the run and round
// summaries (written inside answers, so with sorted keys); and the body that
// adds a set of books.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::period_close_records {

/// POST /period-close/run/status.
struct RunStatusBody {
  std::string period;
  std::string status;
  std::optional<std::string> activity;
  std::optional<std::string> books;
  friend bool operator==(const RunStatusBody&, const RunStatusBody&) = default;
};

/// POST /period-close/run/correspondence.
struct CorrespondenceBody {
  std::string period;
  /// Trimmed; blank becomes "Note".
  std::string kind;
  std::string text;
  std::optional<std::string> books;
  friend bool operator==(const CorrespondenceBody&, const CorrespondenceBody&) = default;
};

/// POST /period-close/material/status.
struct MaterialStatusBody {
  std::string period;
  std::string line_key;
  std::string status;
  std::optional<std::string> books;
  friend bool operator==(const MaterialStatusBody&, const MaterialStatusBody&) = default;
};

/// POST /period-close/run/close: a period closed by hand.
struct RunCloseBody {
  std::string period;
  std::optional<std::string> note;
  std::optional<std::string> books;
  friend bool operator==(const RunCloseBody&, const RunCloseBody&) = default;
};

/// `books` as the routes pass it on: none when absent, empty or blank.
std::optional<std::string> books_of(const std::optional<std::string>& books);

/// The period and set of books of a run, which name its folders: `period`
/// must be "YYYY", "YYYY-MM" or "YYYY-Qn", `books` (unless blank) a slug.
/// Errors: "period must be YYYY, YYYY-MM or YYYY-Qn: {}", "books must be a
/// slug: {}".
Status check_run_target(std::string_view period, const std::optional<std::string>& books);
/// A material line's key names its note: a plain file name, not blank.
/// Error: "line_key must be a plain name: {}".
Status check_line_key(std::string_view line_key);

/// The facts of a close, recorded with its favour ask. The asks log leaves
/// the three finding counts out when they are 0.
struct Facts {
  std::optional<std::int64_t> days;
  std::int64_t questions_asked = 0;
  std::int64_t transactions = 0;
  std::int64_t found_in_photos = 0;
  std::int64_t missing_evidence = 0;
  std::int64_t dropped_candidates = 0;
  std::optional<bool> used_the_phone;
  friend bool operator==(const Facts&, const Facts&) = default;
};

/// Counts and days are never negative. Error: "{} must not be negative".
Status check_facts(const Facts& facts);

/// POST /period-close/favour-ask.
struct FavourAskBody {
  std::string period;
  Facts facts;
  bool paying = false;
  bool force = false;
  friend bool operator==(const FavourAskBody&, const FavourAskBody&) = default;
};

/// POST /tallyhand/asks/outcome.
struct AskOutcomeBody {
  std::string period;
  std::string outcome;
  friend bool operator==(const AskOutcomeBody&, const AskOutcomeBody&) = default;
};

/// POST /tallyhand/asks/silence.
struct AsksSilenceBody {
  bool silenced = false;
  /// Trimmed; none or blank is stored as "user".
  std::optional<std::string> reason;
  friend bool operator==(const AsksSilenceBody&, const AsksSilenceBody&) = default;
};

struct Interruption {
  std::string started;
  std::string stopped;
  friend bool operator==(const Interruption&, const Interruption&) = default;
};

/// One period-close run, as GET /period-close/runs lists it.
struct RunSummary {
  std::string period;
  std::optional<std::string> books;
  std::optional<std::string> status;
  std::optional<std::string> phase;
  std::optional<std::string> current_activity;
  std::optional<std::string> started_at;
  std::optional<std::string> updated_at;
  /// "user" or "outside".
  std::optional<std::string> closed_via;
  std::vector<Interruption> interruptions;
  friend bool operator==(const RunSummary&, const RunSummary&) = default;
};

/// A set of books and a period with its status.
struct RoundDestination {
  std::optional<std::string> books;
  std::string period;
  std::optional<std::string> status;
  friend bool operator==(const RoundDestination&, const RoundDestination&) = default;
};

/// The bookkeeping round (GET /period-close/round).
struct RoundSummary {
  std::optional<std::string> status;
  std::optional<std::string> current_activity;
  std::optional<std::string> swept_from;
  std::optional<std::string> swept_to;
  std::optional<std::string> scanned;
  std::optional<std::string> produced;
  std::vector<RoundDestination> destinations;
  std::optional<std::string> started_at;
  std::optional<std::string> updated_at;
  friend bool operator==(const RoundSummary&, const RoundSummary&) = default;
};

/// POST /sets.
struct AddSetBody {
  std::string name;
  /// "team" or "project" (trimmed, any case) ask for a team list; anything
  /// else, or none, a business list.
  std::optional<std::string> list;
  friend bool operator==(const AddSetBody&, const AddSetBody&) = default;
};

enum class SetListKind { Business, Team };
SetListKind set_list_kind(const AddSetBody& body);
}  // namespace qm::period_close_records

namespace qm::codec {

template <>
struct Describe<period_close_records::RunStatusBody> {
  using R = period_close_records::RunStatusBody;
  static constexpr std::string_view name = "RunStatusBody";
  static constexpr auto fields = std::make_tuple(
      field("period", &R::period), field("status", &R::status),
      field("activity", &R::activity).default_value(), field("books", &R::books).default_value());
};

template <>
struct Describe<period_close_records::CorrespondenceBody> {
  using R = period_close_records::CorrespondenceBody;
  static constexpr std::string_view name = "CorrespondenceBody";
  static constexpr auto fields =
      std::make_tuple(field("period", &R::period), field("kind", &R::kind), field("text", &R::text),
                      field("books", &R::books).default_value());
};

template <>
struct Describe<period_close_records::MaterialStatusBody> {
  using R = period_close_records::MaterialStatusBody;
  static constexpr std::string_view name = "MaterialStatusBody";
  static constexpr auto fields =
      std::make_tuple(field("period", &R::period), field("line_key", &R::line_key),
                      field("status", &R::status), field("books", &R::books).default_value());
};

template <>
struct Describe<period_close_records::RunCloseBody> {
  using R = period_close_records::RunCloseBody;
  static constexpr std::string_view name = "RunCloseBody";
  static constexpr auto fields =
      std::make_tuple(field("period", &R::period), field("note", &R::note).default_value(),
                      field("books", &R::books).default_value());
};

template <>
struct Describe<period_close_records::Facts> {
  using R = period_close_records::Facts;
  static constexpr std::string_view name = "Facts";
  static constexpr auto fields = std::make_tuple(
      field("days", &R::days).default_value(),
      field("questions_asked", &R::questions_asked).default_value(),
      field("transactions", &R::transactions).default_value(),
      field("found_in_photos", &R::found_in_photos).default_value().skip_if_default(),
      field("missing_evidence", &R::missing_evidence).default_value().skip_if_default(),
      field("dropped_candidates", &R::dropped_candidates).default_value().skip_if_default(),
      field("used_the_phone", &R::used_the_phone).default_value());
};

template <>
struct Describe<period_close_records::FavourAskBody> {
  using R = period_close_records::FavourAskBody;
  static constexpr std::string_view name = "FavourAskBody";
  static constexpr auto fields = std::make_tuple(
      field("period", &R::period), field("facts", &R::facts).default_value(),
      field("paying", &R::paying).default_value(), field("force", &R::force).default_value());
};

template <>
struct Describe<period_close_records::AskOutcomeBody> {
  using R = period_close_records::AskOutcomeBody;
  static constexpr std::string_view name = "AskOutcomeBody";
  static constexpr auto fields =
      std::make_tuple(field("period", &R::period), field("outcome", &R::outcome));
};

template <>
struct Describe<period_close_records::AsksSilenceBody> {
  using R = period_close_records::AsksSilenceBody;
  static constexpr std::string_view name = "AsksSilenceBody";
  static constexpr auto fields =
      std::make_tuple(field("silenced", &R::silenced), field("reason", &R::reason).default_value());
};

template <>
struct Describe<period_close_records::Interruption> {
  using R = period_close_records::Interruption;
  static constexpr std::string_view name = "Interruption";
  static constexpr auto fields =
      std::make_tuple(field("started", &R::started), field("stopped", &R::stopped));
};

template <>
struct Describe<period_close_records::RunSummary> {
  using R = period_close_records::RunSummary;
  static constexpr std::string_view name = "RunSummary";
  static constexpr auto fields = std::make_tuple(
      field("period", &R::period), field("books", &R::books).skip_if_none(),
      field("status", &R::status), field("phase", &R::phase),
      field("current_activity", &R::current_activity), field("started_at", &R::started_at),
      field("updated_at", &R::updated_at), field("closed_via", &R::closed_via).skip_if_none(),
      field("interruptions", &R::interruptions).default_value().skip_if_empty());
};

template <>
struct Describe<period_close_records::RoundDestination> {
  using R = period_close_records::RoundDestination;
  static constexpr std::string_view name = "RoundDestination";
  static constexpr auto fields =
      std::make_tuple(field("books", &R::books).skip_if_none(), field("period", &R::period),
                      field("status", &R::status).skip_if_none());
};

template <>
struct Describe<period_close_records::RoundSummary> {
  using R = period_close_records::RoundSummary;
  static constexpr std::string_view name = "RoundSummary";
  static constexpr auto fields =
      std::make_tuple(field("status", &R::status), field("current_activity", &R::current_activity),
                      field("swept_from", &R::swept_from), field("swept_to", &R::swept_to),
                      field("scanned", &R::scanned), field("produced", &R::produced),
                      field("destinations", &R::destinations), field("started_at", &R::started_at),
                      field("updated_at", &R::updated_at));
};

template <>
struct Describe<period_close_records::AddSetBody> {
  using R = period_close_records::AddSetBody;
  static constexpr std::string_view name = "AddSetBody";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("list", &R::list).default_value());
};

}  // namespace qm::codec
