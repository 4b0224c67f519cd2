#pragma once
// The bookkeeping edition's period close, kept in the vault: one folder per
// period of each set of books under "Notes/bookkeeping" with its run header
// (run.md), its line items (items/*.md) and its accountant correspondence
// (accountant-correspondence.md); the bookkeeping round's note (round.md).
//
// Every period and books value is checked (a period slug, a books slug)
// before a path is built from it, and the folder must resolve inside
// Notes/bookkeeping. Notes are changed through note_edit: under the note's
// lock, re-read, written atomically; keys this store does not know keep
// their place.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "records/period_close_records.hpp"

namespace qm::codec::yaml {
struct Node;
}

namespace qm::period_close {

using period_close_records::Interruption;
using period_close_records::RoundDestination;
using period_close_records::RoundSummary;
using period_close_records::RunSummary;
using Books = std::optional<std::string>;

inline constexpr std::string_view kRunBody = "Period-close run state (managed by the period-close workflow).";
inline constexpr std::string_view kItemBody = "Bookkeeping line item (managed by the period-close workflow).";
inline constexpr std::string_view kCorrespondenceFile = "accountant-correspondence.md";
inline constexpr std::string_view kMarkedSentEvidence = "> Marked as sent.";
inline constexpr std::string_view kClosedOutsideNote = "Marked closed by you \u2014 handled outside Tallyhand";
/// How many interruptions a run header keeps, newest first.
inline constexpr std::size_t kMaxInterruptions = 5;

/// The changes one write applies to a run header; absent fields stay.
struct RunHeaderUpdate {
  std::optional<std::string> phase;
  std::optional<std::string> steps;
  std::optional<std::string> current_activity;
  std::optional<std::string> status;
  std::optional<std::string> accountant;
  std::optional<std::string> closed_via;
};

/// The values one upsert of a line item sets; absent fields stay.
struct MaterialFields {
  std::optional<std::int64_t> sort_order;
  std::optional<double> amount;
  std::optional<std::string> period, kind, date, vendor, currency, category, receipt_path, staged_as,
      confidence, status, question_slug, why, photo_uuid, label, source, detail, instrument, allocation;
};

/// "Notes/bookkeeping" under the vault.
std::filesystem::path bookkeeping_dir(const std::filesystem::path& vault);
/// The period folder, pure path arithmetic (blank books: the unnamed set).
std::filesystem::path period_folder(const std::filesystem::path& vault, const Books& books,
                                    std::string_view period);
std::filesystem::path run_md_path(const std::filesystem::path& vault, const Books& books,
                                  std::string_view period);
/// The checked period folder: period and books must be slugs, and the folder
/// must resolve inside Notes/bookkeeping (which is created). Errors: the
/// record checks' texts, "{} leads out of Notes/bookkeeping".
Result<std::filesystem::path> checked_period_folder(const std::filesystem::path& vault, const Books& books,
                                                    std::string_view period);

/// A note's front matter as a mapping; an empty mapping when the note is
/// missing, unreadable, has none, or it is not a mapping. Never fails.
codec::yaml::Node read_frontmatter(const std::filesystem::path& note);
/// The key's value when it is a non-empty YAML string.
std::optional<std::string> yaml_text(const codec::yaml::Node& mapping, std::string_view key);
/// Sets a key to a string value: in place when present, appended when not.
void set_text(codec::yaml::Node& mapping, std::string_view key, std::string value);

/// Writes a run header's update. A vault with named books refuses a run of
/// the unnamed set ("refusing to write an ownerless run for period {}: ...").
Result<std::filesystem::path> write_run_state(const std::filesystem::path& vault, const Books& books,
                                              std::string_view period, const RunHeaderUpdate& update);
/// The run of a period folder; none without run.md.
std::optional<RunSummary> read_run(const std::filesystem::path& vault, const Books& books,
                                   std::string_view period);
/// Every run of every set of books, period descending (byte-wise).
std::vector<RunSummary> list_runs(const std::filesystem::path& vault);
/// The outstanding runs (status anything but "done"), by period then books.
std::vector<RoundDestination> round_scope(const std::vector<RunSummary>& runs);
inline constexpr std::string_view kRoundBody = "Round state (managed by the period-close workflow).";
/// The changes one write applies to the round's note; absent fields stay.
struct RoundHeaderUpdate {
  std::optional<std::string> status, current_activity, swept_from, swept_to, scanned, produced;
};
/// Writes Notes/bookkeeping/round.md: "kind" period_close_round, the given
/// fields, "started_at" once, "updated_at" each time, and the fixed body.
/// Keys others wrote keep their place. Errors name the note.
Result<std::filesystem::path> write_round_note(const std::filesystem::path& vault, const RoundHeaderUpdate& update);
/// round.md's summary; none when the note does not exist.
std::optional<RoundSummary> read_round_summary(const std::filesystem::path& vault);
/// Records an agent round's stop on the one running run of the period; none
/// when no run or several sets' runs of that period are running.
Result<std::optional<std::filesystem::path>> record_interruption(const std::filesystem::path& vault,
                                                                 std::string_view period, std::string started,
                                                                 std::string stopped);

/// Creates or updates the line item of a line key.
Result<std::filesystem::path> upsert_material(const std::filesystem::path& vault, const Books& books,
                                              std::string_view period, std::string_view line_key,
                                              const MaterialFields& fields);
/// Other rows of the unnamed set's period with the same date and an amount
/// within 0.005, deliverables and excluded rows left out.
std::vector<std::string> find_lookalike_rows(const std::filesystem::path& vault, std::string_view period,
                                             std::string_view line_key, const std::optional<std::string>& date,
                                             std::optional<double> amount);

/// Sets a run's status with its defaults ("sent", "review", "done").
Result<std::filesystem::path> set_run_status(const std::filesystem::path& vault, const Books& books,
                                             std::string_view period, std::string_view status,
                                             const std::optional<std::string>& activity, std::string_view evidence);
/// set_run_status with the evidence "> Marked as sent.".
Result<std::filesystem::path> set_status_from_app(const std::filesystem::path& vault, const Books& books,
                                                  std::string_view period, std::string_view status,
                                                  const std::optional<std::string>& activity);
/// The agent's verified send.
Result<std::filesystem::path> mark_sent_with_evidence(const std::filesystem::path& vault, const Books& books,
                                                      std::string_view period, std::string_view evidence,
                                                      const std::optional<std::string>& activity);
/// Closes a period handled outside the app: every step done, the period's
/// open question cards dismissed (favour cards kept).
Result<std::filesystem::path> close_run(const std::filesystem::path& vault, const Books& books,
                                        std::string_view period, std::string_view note);
/// Appends one entry to the correspondence log. A log that exists but cannot
/// be read refuses the append (its entries are never replaced).
Result<std::filesystem::path> append_correspondence(const std::filesystem::path& vault, const Books& books,
                                                    std::string_view period, std::string_view heading,
                                                    std::string_view text);

/// The result of promoting the unnamed set: the new set's note and the
/// period folders moved into it (sorted).
struct PromotedBooks {
  std::filesystem::path books_file;
  std::vector<std::string> moved;
};
/// Creates a named set of books (name, prose) and answers its note's path;
/// the set tools' creator (its slug is the note's file stem).
using AddBooksSet = std::function<Result<std::filesystem::path>(std::string_view name, std::string_view prose)>;
/// Turns the unnamed set into a named one when the vault gets its second
/// set: none when it has named books already. The set is made by `add_set`
/// with accountant.md's prose; each period folder (no link) moves into it,
/// one whose destination exists stays (warning). Fails only with add_set's
/// error.
Result<std::optional<PromotedBooks>> promote_period_folder(const std::filesystem::path& vault, std::string_view name,
                                                           const AddBooksSet& add_set);

}  // namespace qm::period_close
