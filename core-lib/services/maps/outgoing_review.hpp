#pragma once
// The outgoing review pass: before a drafted message, booking, CRM write,
// listing, post or campaign goes on a card for the person, a second agent,
// started fresh and unable to change anything, re-reads the other side and
// checks the outgoing words against the map. The pass refuses a record that
// may not go out at all ("blocked"), or writes the agent's review into the
// record and answers it with the note that goes first on the card.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "models/app_config.hpp"
#include "services/maps/review_agent.hpp"

namespace qm::outgoing_review {

/// The map slug of a reviewable record path ("Notes/leadloom/maps/<map>/
/// drafts|campaigns|bookings|crm-writes/<file>.md", either separator).
/// Errors: "`{}` is not a record path", "`{}` is not under
/// Notes/leadloom/maps/", "`{}` is not a draft, campaign, booking or
/// crm_write (maps/<map>/drafts|campaigns|bookings|crm-writes/<file>.md)".
Result<std::string> reviewable_record_map(std::string_view path);

/// The record at a reviewable path: the path's errors, "cannot read {}" (a
/// file missing, too big, or reached through a link out of the vault).
Result<std::string> read_record(const std::filesystem::path& vault, std::string_view record_path);
/// The record's file: the vault joined with the path, a "\" read as "/".
std::filesystem::path record_file(const std::filesystem::path& vault, std::string_view record_path);

/// The value of "{{moves}}": "meetings" where the edition's map wording asks
/// for meetings, else "conversation_free_first".
std::string_view brand_moves(product_editions::Edition edition);

/// What a pass needs besides the vault and the record. Left empty, the
/// configuration is read from disk (Claude Code when it cannot be), today is
/// the local date and the company cache the per-user one.
struct ReviewOptions {
  product_editions::Edition edition = product_editions::Edition::Quillmere;
  std::optional<AppConfig> config;
  std::optional<std::string> today;
  std::optional<std::filesystem::path> company_cache;
  std::chrono::milliseconds time_limit = review_agent::kTimeLimit;
};

/// Runs the pass on the record at `record_path` (vault-relative). Answers
/// {"blocked", "status": "blocked"} for a refused record, else {"blocked":
/// null, "card_note", "checked", "doubts", "reviewed_at", "status", "words"}
/// after writing the review into the record. Errors: the path's, "cannot
/// read {}", the outgoing words', the target's, "no map `{}`", the agent's,
/// its answer's, "{} changed while it was being reviewed; review it again",
/// "cannot replace {}".
Result<nlohmann::json> run_review(const std::filesystem::path& vault, std::string_view record_path,
                                  const ReviewOptions& options = {});

}  // namespace qm::outgoing_review
