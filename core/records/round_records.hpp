#pragma once
// Records of the dreamer routes: the bodies that start, steer and stop agent
// rounds, the picked life chapter a narrative round writes, and the lists of
// GET /dreamer/sessions (written with sorted keys, like the note queue and
// held rounds beside them).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::round_records {

/// A life chapter picked from the era candidates.
struct EraRef {
  std::string slug;
  std::string name;
  std::string date_start;
  std::string date_end;
  std::vector<std::string> top_places;
  std::vector<std::string> top_people;
  friend bool operator==(const EraRef&, const EraRef&) = default;
};

/// POST /dreamer/trigger; also read from a value the daemon builds itself.
/// Every key may be absent.
struct RoundTriggerBody {
  /// None: "narrative".
  std::optional<std::string> cadence;
  std::optional<EraRef> selected_era;
  /// "YYYY", "YYYY-MM" or "YYYY-Qn".
  std::optional<std::string> period;
  std::optional<std::string> books;
  std::optional<std::string> note;
  std::optional<std::string> map;
  /// The vault file the note is about.
  std::optional<std::string> about;
  /// The daemon's own delivery of a queued note: a failure is not queued again.
  bool from_queue = false;
  /// Monthly rounds: hold while the period's photos wait for captions.
  bool after_captions = false;
  friend bool operator==(const RoundTriggerBody&, const RoundTriggerBody&) = default;
};

/// The texts of a trigger body that become parts of session names and
/// folders: `period` a period slug, `map` and `books` slugs.
Status check_trigger_body(const RoundTriggerBody& body);

/// POST /dreamer/message.
struct RoundMessageBody {
  std::string text;
  std::optional<std::string> cadence;
  std::optional<std::string> map;
  friend bool operator==(const RoundMessageBody&, const RoundMessageBody&) = default;
};

/// An agent session that met its service's usage limit.
struct SessionLimit {
  std::string session;
  std::string message;
  std::optional<std::string> resets_at;
  std::string detected_at;
  friend bool operator==(const SessionLimit&, const SessionLimit&) = default;
};

/// An agent session that has ended.
struct CompletedSession {
  std::string session;
  std::string reason;
  std::string at;
  friend bool operator==(const CompletedSession&, const CompletedSession&) = default;
};

/// An element of the `sessions` list of GET /dreamer/sessions.
struct SessionNoteItem {
  std::string message;
  std::string session;
  friend bool operator==(const SessionNoteItem&, const SessionNoteItem&) = default;
};

/// An element of its `waiting_on_system` list.
struct WaitingSessionItem {
  std::string session;
  std::string since;
  friend bool operator==(const WaitingSessionItem&, const WaitingSessionItem&) = default;
};

/// Query of GET /dreamer/sessions/pane.
struct PaneQuery {
  std::string name;
  friend bool operator==(const PaneQuery&, const PaneQuery&) = default;
};

/// POST /dreamer/sessions/kill.
struct SessionKillBody {
  std::string name;
  friend bool operator==(const SessionKillBody&, const SessionKillBody&) = default;
};

/// POST /dreamer/sessions/start: the person's own session, with a first note.
struct OwnSessionBody {
  std::optional<std::string> note;
  friend bool operator==(const OwnSessionBody&, const OwnSessionBody&) = default;
};

/// "v" and eight lower-case hexadecimal digits.
bool is_vault_tag(std::string_view text);
/// The vault tag of a session name ("qm-...-v0f3a9c21-1767225600").
std::optional<std::string_view> vault_tag_of(std::string_view name);

/// A session name from a request must name one of this vault's own agent
/// sessions: "qm-", then letters, digits, "-" and "_" only, and the vault's
/// tag before the start time. Error: "not a session of this vault: {}".
Status check_session_name(std::string_view name, std::string_view vault_tag);

}  // namespace qm::round_records

namespace qm::codec {

template <>
struct Describe<round_records::EraRef> {
  using R = round_records::EraRef;
  static constexpr std::string_view name = "EraRef";
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("name", &R::name), field("date_start", &R::date_start),
      field("date_end", &R::date_end), field("top_places", &R::top_places).default_value(),
      field("top_people", &R::top_people).default_value());
};

template <>
struct Describe<round_records::RoundTriggerBody> {
  using R = round_records::RoundTriggerBody;
  static constexpr std::string_view name = "DreamerTriggerBody";
  static constexpr auto fields = std::make_tuple(
      field("cadence", &R::cadence).default_value(),
      field("selected_era", &R::selected_era).default_value(),
      field("period", &R::period).default_value(), field("books", &R::books).default_value(),
      field("note", &R::note).default_value(), field("map", &R::map).default_value(),
      field("about", &R::about).default_value(),
      field("from_queue", &R::from_queue).default_value(),
      field("after_captions", &R::after_captions).default_value());
};

template <>
struct Describe<round_records::RoundMessageBody> {
  using R = round_records::RoundMessageBody;
  static constexpr std::string_view name = "DreamerMessageBody";
  static constexpr auto fields =
      std::make_tuple(field("text", &R::text), field("cadence", &R::cadence).default_value(),
                      field("map", &R::map).default_value());
};

template <>
struct Describe<round_records::SessionLimit> {
  using R = round_records::SessionLimit;
  static constexpr std::string_view name = "SessionLimit";
  static constexpr auto fields =
      std::make_tuple(field("session", &R::session), field("message", &R::message),
                      field("resets_at", &R::resets_at), field("detected_at", &R::detected_at));
};

template <>
struct Describe<round_records::CompletedSession> {
  using R = round_records::CompletedSession;
  static constexpr std::string_view name = "CompletedSession";
  static constexpr auto fields = std::make_tuple(field("session", &R::session),
                                                 field("reason", &R::reason), field("at", &R::at));
};

template <>
struct Describe<round_records::SessionNoteItem> {
  using R = round_records::SessionNoteItem;
  static constexpr std::string_view name = "SessionNoteItem";
  static constexpr auto fields =
      std::make_tuple(field("message", &R::message), field("session", &R::session));
};

template <>
struct Describe<round_records::WaitingSessionItem> {
  using R = round_records::WaitingSessionItem;
  static constexpr std::string_view name = "WaitingSessionItem";
  static constexpr auto fields =
      std::make_tuple(field("session", &R::session), field("since", &R::since));
};

template <>
struct Describe<round_records::PaneQuery> {
  using R = round_records::PaneQuery;
  static constexpr std::string_view name = "PaneQuery";
  static constexpr auto fields = std::make_tuple(field("name", &R::name));
};

template <>
struct Describe<round_records::SessionKillBody> {
  using R = round_records::SessionKillBody;
  static constexpr std::string_view name = "DreamerKillBody";
  static constexpr auto fields = std::make_tuple(field("name", &R::name));
};

template <>
struct Describe<round_records::OwnSessionBody> {
  using R = round_records::OwnSessionBody;
  static constexpr std::string_view name = "OwnSessionBody";
  static constexpr auto fields = std::make_tuple(field("note", &R::note).default_value());
};

}  // namespace qm::codec
