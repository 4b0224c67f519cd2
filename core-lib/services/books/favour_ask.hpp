#pragma once
// The favour asks after a close: one log for the vault, "Notes/bookkeeping/
// asks.md" (its front matter the machine record, its body the person's own
// readable copy); the check an ask's text must pass (no money amount, no
// figure the agent was not given); whether the person may be asked now; the
// switch that turns the asks off; and the fallback card written when no
// agent can ask. Writes of the log are serialised (note_edit's lock, re-read,
// atomic write), so two writers never lose each other's entry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "decisions/product_editions.hpp"
#include "models/app_config.hpp"
#include "records/period_close_records.hpp"

namespace qm::favour_ask {

using period_close_records::Facts;

struct AskEntry {
  std::string period;
  std::string asked_at;
  std::optional<std::string> what;
  std::optional<std::string> outcome;
  std::optional<Facts> facts;
  friend bool operator==(const AskEntry&, const AskEntry&) = default;
};

struct AsksLog {
  bool silenced = false;
  std::optional<std::string> silenced_at;
  std::optional<std::string> silenced_reason;
  std::vector<AskEntry> asks;
  friend bool operator==(const AsksLog&, const AsksLog&) = default;
};

/// Why the person is not asked now; None: ask.
enum class Decline { None, Silenced, ClosedOutside, AlreadyAsked, RunLive, NotClosed, NotThisEdition };
/// "silenced", "closed_outside", "already_asked", "run_live", "not_closed",
/// "not_tallyhand"; "ask" for None.
std::string_view decline_text(Decline reason);

inline constexpr std::string_view kFallbackTitle = "A favour, if you have a minute";
inline constexpr std::string_view kFallbackWhat = "Asked how the month went (no agent available)";

std::filesystem::path asks_path(const std::filesystem::path& vault);
/// The log's whole text.
std::string render_asks_log(const AsksLog& log);
/// The log; a missing file reads as an empty log. A file that cannot be
/// read, or whose front matter is not a log, is an error: a rewrite would
/// lose its entries.
Result<AsksLog> read_asks_log(const std::filesystem::path& vault);
/// Rewrites the whole log from the record.
Result<std::filesystem::path> write_asks_log(const std::filesystem::path& vault, const AsksLog& log);
/// Reads, changes and writes the log as one step, serialised with every
/// other writer of it.
Result<std::filesystem::path> update_asks_log(const std::filesystem::path& vault,
                                              const std::function<void(AsksLog&)>& change);

/// The whole numbers written in a text, in order (runs too long for 64 bits
/// left out).
std::vector<std::uint64_t> numbers_in_text(std::string_view text);
/// None when the ask may be used, else the refusal text.
std::optional<std::string> check_ask_text(std::string_view text, const Facts& facts, std::string_view period);

/// What deciding needs to know besides the log: the edition, and whether an
/// agent session of the vault runs (an error counts as running).
struct AskContext {
  product_editions::Edition edition = product_editions::Edition::Quillmere;
  std::function<Result<bool>()> sessions_running;
};
/// Whether to ask about a period now; `force` overrides closed_outside,
/// already_asked and not_closed.
Decline decline_reason(const AskContext& context, const AppConfig& config, const std::filesystem::path& vault,
                       std::string_view period, bool force);
/// Records an ask: an existing entry of the period keeps its time and text
/// (`what` replaces it when given) and takes the facts; else one is appended.
Result<std::filesystem::path> record_ask(const std::filesystem::path& vault, std::string_view period,
                                         const std::optional<std::string>& what, const Facts& facts);

/// Switches the asks off or on, in the configuration and in the log.
Status set_asks_silenced(const std::filesystem::path& vault, bool silenced, std::string_view reason);
/// The first entry of the period gets the outcome; the log is rewritten.
Status set_outcome(const std::filesystem::path& vault, std::string_view period, std::string_view outcome);

/// The fallback card's body for the facts.
std::string fallback_card_body(const Facts& facts, std::string_view period, bool paying,
                               product_editions::Edition edition);
/// Writes the fallback card into the active identity's questions folder
/// (never over an earlier card of the same day) and records the ask again
/// with kFallbackWhat. Answers the card's path.
Result<std::filesystem::path> write_fallback_card(const std::filesystem::path& vault, std::string_view period,
                                                  const Facts& facts, bool paying,
                                                  product_editions::Edition edition);

/// How an ask after a close went: declined with its reason, or asked
/// ("ask": an agent session was handed over; "fallback_no_agent": the card).
struct AskOutcome {
  bool asked = false;
  std::string reason;
};

/// The fact block an after-close session gets for a period: the headline of
/// the edition's finished work, the only figures the agent may quote, and
/// the asks already made (the last six of other periods, newest first).
/// Never fails: an unreadable log gives the block without figures.
std::string fact_block(const std::filesystem::path& vault, std::string_view period,
                       product_editions::Edition edition);

/// Starts the after-close agent session for a period with the agent
/// program; none: no session can be started, and the card is written.
using StartSession = std::function<void(const std::filesystem::path& vault, const std::string& period,
                                        const std::string& program)>;

/// The favour ask after a close: decide, record the ask, then hand the ask
/// to an agent session (program found and a session starter given) or write
/// the fallback card. Errors: "period is required", negative facts, the
/// configuration's, the log's and the card's.
Result<AskOutcome> ask_after_close(const AskContext& context, const period_close_records::FavourAskBody& body,
                                   const StartSession& start_session);

}  // namespace qm::favour_ask

namespace qm::codec {
template <>
struct Describe<favour_ask::AskEntry> {
  using R = favour_ask::AskEntry;
  static constexpr std::string_view name = "AskEntry";
  static constexpr auto fields = std::make_tuple(
      field("period", &R::period), field("asked_at", &R::asked_at), field("what", &R::what).skip_if_none(),
      field("outcome", &R::outcome).skip_if_none(), field("facts", &R::facts).skip_if_none());
};
template <>
struct Describe<favour_ask::AsksLog> {
  using R = favour_ask::AsksLog;
  static constexpr std::string_view name = "AsksLog";
  static constexpr auto fields = std::make_tuple(
      field("silenced", &R::silenced).default_value(), field("silenced_at", &R::silenced_at).skip_if_none(),
      field("silenced_reason", &R::silenced_reason).skip_if_none(), field("asks", &R::asks).default_value());
};
}  // namespace qm::codec
