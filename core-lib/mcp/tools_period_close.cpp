/*
 * Handles the bookkeeping tools: it checks a call's arguments, passes them to the services that
 * keep the books under the vault, and words what they return. Most handlers first find the data
 * folder and stop with its error if there is none. Those that record an entry, a material row or a
 * deliverable also check the period before anything is written. Bad arguments are reported as
 * invalid parameters and failed writes mostly as internal errors, so a caller can tell what to
 * correct. Creating books has two tool names over one shared routine.
 */
#include "mcp/tools_period_close.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "mcp/tool_services.hpp"
#include "mcp/tools_questions.hpp"
#include "records/period_close_records.hpp"
#include "services/books/book_sets.hpp"
#include "services/books/favour_ask.hpp"
#include "services/books/period_close.hpp"

namespace qm::tools_period_close {
namespace {

RpcError rpc(int code, std::string message) { return RpcError{code, std::move(message), std::nullopt}; }

// A period names one folder inside Notes/bookkeeping; anything else is
// refused before a path is built from it.
std::optional<RpcError> bad_period(std::string_view period) {
  // The result is the refusal itself, so an empty one means the period is fine and callers return
  // whatever they get.
  if (auto checked = period_close_records::check_run_target(period, std::nullopt); !checked)
    return rpc(kRpcInvalidParams, checked.error().display());
  return std::nullopt;
}

// A new named set of books; when the vault gets its second set and the call
// names the first, the unnamed set is promoted into it first.
ToolOutcome create_books_set(const McpServer& server, std::string_view name, const std::optional<std::string>& prose,
                             const std::optional<std::string>& recipient,
                             const std::optional<std::string>& promote_existing_as) {
  auto vault = tool_services::data_folder(server);
  // The error from data_folder is already a complete answer for the caller, so it is returned
  // without new wording.
  if (!vault) return std::move(vault.error());
  std::vector<std::string> lines;
  // A missing or blank name skips the promotion, and only the new set is made.
  if (const auto first = unicode::trimmed_or_none(promote_existing_as)) {
    // The callback makes the set that takes over the existing books. It is given no recipient,
    // because the recipient in this call belongs to the new set.
    auto promoted = period_close::promote_period_folder(
        *vault, *first, [&](std::string_view set_name, std::string_view set_prose) {
          return book_sets::add_books_set(*vault, set_name, std::nullopt, std::string(set_prose));
        });
    if (!promoted) return rpc(kRpcInternalError, fmt::format("promote: {}", promoted.error().display()));
    // Three results are possible: an error, handled above, a success with nothing promoted, which
    // adds no line, and a promotion with the folders it moved.
    if (*promoted) {
      lines.push_back(fmt::format("promoted the existing books to {}", (*promoted)->books_file.string()));
      if (!(*promoted)->moved.empty())
        lines.push_back(fmt::format("moved {} existing period(s) under it: {}", (*promoted)->moved.size(),
                                    fmt::join((*promoted)->moved, ", ")));
    }
  }
  // This comes after the promotion, so a promotion that fails ends the call before the new set is
  // added.
  auto created = book_sets::add_books_set(*vault, name, recipient, prose);
  if (!created) return rpc(kRpcInvalidParams, created.error().display());
  lines.push_back(fmt::format("created {}", created->string()));
  // Each step that happened gives one part of the reply. A promotion that moved two periods reads
  // "promoted …; moved 2 existing period(s) …; created …", and a plain creation gives only the
  // last part.
  return tool_outcome::text(fmt::format("{}", fmt::join(lines, "; ")));
}

}  // namespace

// Updates the header of a period's run. Two statuses are turned away before anything is written,
// since one needs evidence and the other belongs to the user. Other values go on to the service as
// they are.
ToolOutcome period_close_set_phase(const McpServer& server, PeriodCloseSetPhaseParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // The tool named in this message is period_close_mark_sent below, which takes the evidence that
  // this call has no field for.
  if (p.status == "sent")
    return rpc(kRpcInvalidParams,
               "status:'sent' is set with period_close_mark_sent, after you have checked the email is in the Sent folder (or the delivery shows in the system). It needs the evidence.");
  if (p.status == "done")
    return rpc(kRpcInvalidParams,
               "status:'done' is not settable from a session — only the user closes a period, in the app, after their accountant confirms. Sending the email is not the same as closing the books. Use status:'review' (or 'sent') and let the user decide.");
  // The values are matched to the fields by position, so a new or moved field in RunHeaderUpdate
  // must be followed here. The last one is left unset by this tool.
  period_close::RunHeaderUpdate update{std::move(p.phase),  std::move(p.steps),      std::move(p.current_activity),
                                       std::move(p.status), std::move(p.accountant), std::nullopt};
  auto written = period_close::write_run_state(*vault, std::nullopt, p.period, update);
  if (!written) return rpc(kRpcInternalError, fmt::format("write run.md: {}", written.error().display()));
  return tool_outcome::text(fmt::format("period_close run '{}' updated ({})", p.period, written->string()));
}

// The way to "sent" that the refusal above points to. The evidence goes to the service with the
// period, and a failure is reported as invalid parameters, unlike the failed writes of the other
// handlers. A blank books name counts as none.
ToolOutcome period_close_mark_sent(const McpServer& server, PeriodCloseMarkSentParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  auto sent = period_close::mark_sent_with_evidence(*vault, unicode::trimmed_or_none(p.books), p.period, p.evidence,
                                                    p.current_activity);
  if (!sent) return rpc(kRpcInvalidParams, sent.error().display());
  return tool_outcome::text(fmt::format("period '{}' marked sent ({})", p.period, sent->string()));
}

ToolOutcome period_close_round_scope(const McpServer& server) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // The scope is worked out from the runs as they are listed at this moment, so nothing has to be
  // kept between calls.
  const auto scope = period_close::round_scope(period_close::list_runs(*vault));
  return tool_outcome::text(codec::to_json(scope, codec::JsonStyle::Pretty));
}

ToolOutcome set_favour_asks(const McpServer& server, SetFavourAsksParams p) {
  // The vault is taken straight from the registry's parent folder here, not through data_folder,
  // so an empty parent has to be refused by hand.
  const auto vault = server.registry_dir.parent_path();
  if (vault.empty()) return rpc(kRpcInternalError, "cannot locate the vault");
  // A missing or blank reason is stored as "user".
  const std::string reason = unicode::trimmed_or_none(p.reason).value_or("user");
  // The service stores silence and the tool takes its opposite, hence the negation: enabled false
  // sets silenced to true.
  if (auto done = favour_ask::set_asks_silenced(vault, !p.enabled, reason); !done)
    return rpc(kRpcInternalError, done.error().display());
  return tool_outcome::text(p.enabled ? "Favour asks are back on."
                                      : "Favour asks are off, permanently, unless the user turns them back on.");
}

ToolOutcome period_close_record(const McpServer& server, PeriodCloseRecordParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  const std::string kind(unicode::trim_white_space(p.kind));
  // This is a view into p.text, so p.text must not be moved or changed before the entry is
  // appended.
  const std::string_view text = unicode::trim_white_space(p.text);
  if (kind.empty() || text.empty()) return rpc(kRpcInvalidParams, "kind and text must both be non-empty");
  // An empty question_kind alone could mean either "none given" or "refused". The refusal text
  // tells the two apart, so it has to be tested before the result is used.
  std::string refusal;
  const auto question_kind = tools_questions::check_kind(p.question_kind, refusal);
  if (!refusal.empty()) return rpc(kRpcInvalidParams, std::move(refusal));
  if (auto bad = bad_period(p.period)) return std::move(*bad);
  // With kind K and question kind Q the label is "K · Q", and without a question kind it is K
  // alone. The same label goes into the thread and the reply.
  const std::string label = question_kind ? fmt::format("{} · {}", kind, *question_kind) : kind;
  auto thread = period_close::append_correspondence(*vault, std::nullopt, p.period, label, text);
  if (!thread) return rpc(kRpcInternalError, fmt::format("append entry: {}", thread.error().display()));
  return tool_outcome::text(fmt::format("recorded '{}' in period '{}' ({})", label, p.period, thread->string()));
}

// Writes one material row, found by its period and line key, and then looks for other rows that
// may describe the same transaction. Such a find adds a warning to the reply and does not undo or
// block the write.
ToolOutcome period_close_upsert_material(const McpServer& server, PeriodCloseUpsertMaterialParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // A row without a period goes under "unfiled", which passes through the same check as a period
  // from the caller.
  const std::string period = p.period.value_or("unfiled");
  if (auto bad = bad_period(period)) return std::move(*bad);
  period_close::MaterialFields fields;
  // Sort order, amount and date are copied, while most text fields are moved. Amount and date must
  // keep their values because the search for lookalikes reads them again after the write.
  fields.sort_order = p.sort_order;
  fields.amount = p.amount;
  // Copied and not moved, since the period is needed again for the write and for the search after
  // it.
  fields.period = period;
  fields.kind = std::move(p.kind);
  fields.date = p.date;
  fields.vendor = std::move(p.vendor);
  fields.currency = std::move(p.currency);
  fields.category = std::move(p.category);
  fields.receipt_path = std::move(p.receipt_path);
  fields.staged_as = std::move(p.staged_as);
  fields.confidence = std::move(p.confidence);
  fields.status = std::move(p.status);
  fields.question_slug = std::move(p.question_slug);
  fields.why = std::move(p.why);
  fields.photo_uuid = std::move(p.photo_uuid);
  fields.source = std::move(p.source);
  fields.instrument = std::move(p.instrument);
  fields.allocation = std::move(p.allocation);
  auto note = period_close::upsert_material(*vault, std::nullopt, period, p.line_key, fields);
  if (!note) return rpc(kRpcInternalError, fmt::format("write item .md: {}", note.error().display()));
  std::string warning;
  // Reached only after a successful write. The line key is passed along with the date and amount,
  // so the search knows which row this call has just written.
  const auto twins = period_close::find_lookalike_rows(*vault, period, p.line_key, p.date, p.amount);
  // Without twins the warning stays empty and the reply ends after the note's path.
  if (!twins.empty())
    warning = fmt::format(
        "\n\u26a0\ufe0f POSSIBLE DUPLICATE: {} already has the same date + amount ({}). One transaction = ONE row: if this is the same movement, keep whichever row is keyed on the bank transaction, move any receipt_path/photo_uuid onto it, and set the other to status:\"excluded\" with why \"consolidated into <line_key>\". Only leave both if they are genuinely two separate charges.",
        fmt::join(twins, ", "), p.line_key);
  return tool_outcome::text(fmt::format("period_close material '{}' written ({}){}", p.line_key, note->string(), warning));
}

// A deliverable is kept as a material row, through the same upsert, with `key` in the place of the
// line key. No search for duplicates follows, because this tool sets neither date nor amount.
ToolOutcome period_close_upsert_deliverable(const McpServer& server, PeriodCloseUpsertDeliverableParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  if (auto bad = bad_period(p.period)) return std::move(*bad);
  period_close::MaterialFields fields;
  fields.sort_order = p.sort_order;
  fields.period = p.period;
  // Fixed here and not taken from the caller: this value is what marks the row as a deliverable
  // among the other materials.
  fields.kind = "deliverable";
  fields.status = std::move(p.status);
  // Copied, because the reply names the deliverable by its label after the write.
  fields.label = p.label;
  fields.source = std::move(p.source);
  fields.detail = std::move(p.detail);
  auto note = period_close::upsert_material(*vault, std::nullopt, p.period, p.key, fields);
  if (!note) return rpc(kRpcInternalError, fmt::format("write deliverable .md: {}", note.error().display()));
  return tool_outcome::text(fmt::format("period_close deliverable '{}' written ({})", p.label, note->string()));
}

ToolOutcome period_close_write_round(const McpServer& server, PeriodCloseRoundParams p) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // Filled by position like the run header, so the order must follow the fields of
  // RoundHeaderUpdate. No period is given, since the round note belongs to the vault as a whole.
  period_close::RoundHeaderUpdate update{std::move(p.status),   std::move(p.current_activity), std::move(p.swept_from),
                                         std::move(p.swept_to), std::move(p.scanned),          std::move(p.produced)};
  auto note = period_close::write_round_note(*vault, update);
  if (!note) return rpc(kRpcInternalError, fmt::format("write round.md: {}", note.error().display()));
  return tool_outcome::text(fmt::format("round updated ({})", note->string()));
}

ToolOutcome period_close_list_books(const McpServer& server) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  // Answers the bare list of sets. The list_sets tool below takes the same records and puts them
  // inside an object with some fixed facts about where the books are kept.
  return tool_outcome::text(
      codec::to_json(book_sets::list_sets(*vault, book_sets::SetKind::Books), codec::JsonStyle::Pretty));
}

ToolOutcome list_sets(const McpServer& server) {
  auto vault = tool_services::data_folder(server);
  if (!vault) return std::move(vault.error());
  nlohmann::json sets = nlohmann::json::array();
  for (const auto& set : book_sets::list_sets(*vault, book_sets::SetKind::Books)) sets.push_back(codec::to_value(set));
  // Each inner pair starts with a string, which is why nlohmann::json builds an object from these
  // braces and not an array of arrays. An entry of another shape would change the whole answer.
  const nlohmann::json answer = {{"files", "Notes/bookkeeping/books"},
                                 {"kind", "bookkeeping"},
                                 {"sets", std::move(sets)},
                                 {"unnamed_set", "Notes/bookkeeping"},
                                 {"unnamed_set_stays", false}};
  return tool_outcome::text(codec::write_json_value(answer, codec::JsonStyle::Pretty));
}

// This and create_set pass the same four values to the same routine, so a change to how books are
// made belongs in create_books_set.
ToolOutcome period_close_create_books(const McpServer& server, PeriodCloseCreateBooksParams p) {
  return create_books_set(server, p.name, p.prose, p.recipient, p.promote_existing_as);
}

ToolOutcome create_set(const McpServer& server, CreateSetParams p) {
  return create_books_set(server, p.name, p.prose, p.recipient, p.promote_existing_as);
}

}  // namespace qm::tools_period_close
