/*
 * Decides whether a person may be asked for a favour about a finished period, records the ask, and
 * hands it to an agent session or writes a question card instead. The main path is
 * ask_after_close: decline_reason first, then record_ask, then the session or write_fallback_card.
 * The log in asks.md is the shared state: the decision reads it, the changes to its entries go
 * through update_asks_log, and fact_block reads the recorded facts back. That is why an ask has to
 * be in the log before its session starts. check_ask_text tests a proposed wording against the
 * same kind of facts.
 */
#include "services/books/favour_ask.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/record_yaml.hpp"
#include "decisions/card_frontmatter.hpp"
#include "services/books/after_close_facts.hpp"
#include "services/books/period_close.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/local_zone.hpp"
#include "utils/note_edit.hpp"
#include "utils/slug.hpp"

namespace qm::favour_ask {
namespace fs = std::filesystem;
using product_editions::Edition;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("favour_ask");
  return l;
}

// Reads the front matter and ignores the body. A text without front matter is an error and not an
// empty log, so update_asks_log stops there instead of writing a fresh log over it.
Result<AsksLog> parse_log(std::string_view text) {
  auto block = frontmatter::find_block(text);
  if (!block) return fail("asks.md has no front matter");
  auto log = codec::from_yaml<AsksLog>(block->yaml);
  if (!log) return fail(std::move(log.error()).context("asks.md cannot be read as the asks log"));
  return std::move(*log);
}

// The ending for a counted noun: 1 gives "day", while 0 and 2 give "days".
std::string_view plural(std::int64_t count) {
  return count == 1 ? "" : "s";
}

// The gate that first_reason tries before anything else. An edition added here also needs its own
// test of finished work there, or it falls into the last branch, which looks at map work.
bool asks_favours(Edition edition) {
  return edition == Edition::Tallyhand || edition == Edition::Coinwise || edition == Edition::Leadloom ||
         edition == Edition::Salesmith;
}

}  // namespace

std::string_view decline_text(Decline reason) {
  switch (reason) {
    case Decline::Silenced:
      return "silenced";
    case Decline::ClosedOutside:
      return "closed_outside";
    case Decline::AlreadyAsked:
      return "already_asked";
    case Decline::RunLive:
      return "run_live";
    case Decline::NotClosed:
      return "not_closed";
    // Given for an edition that asks_favours turns away. Coinwise, Leadloom and Salesmith are not
    // among those, whatever the word suggests.
    case Decline::NotThisEdition:
      return "not_tallyhand";
    case Decline::None:
      break;
  }
  return "ask";
}

// The log lies beside the period folders. period_close::list_runs looks at folders alone, so this
// file is not taken for a run.
fs::path asks_path(const fs::path& vault) {
  return period_close::bookkeeping_dir(vault) / "asks.md";
}

// The front matter carries the whole record and the body is built from it anew. parse_log does not
// look at the body, so anything typed there is gone after the next write.
std::string render_asks_log(const AsksLog& log) {
  std::string body =
      "# Favour asks\n\nTallyhand is free, so once your accountant is happy it asks you for a favour.\nThis file "
      "is the whole record of that: what was asked, when, and what came\nof it. It is yours \u2014 delete it if you "
      "like.\n\n";
  if (log.silenced) {
    std::string when;
    // The first ten characters of an RFC 3339 stamp are its date: "2026-03-05T10:00:00Z" gives
    // "2026-03-05".
    if (log.silenced_at) when = " on " + log.silenced_at->substr(0, 10);
    body += fmt::format("**Switched off{}.** Tallyhand will not ask again.\n\n", when);
  }
  // record_ask appends, so walking backwards puts the newest ask at the top for the reader, while
  // the front matter keeps the order of asking.
  for (auto it = log.asks.rbegin(); it != log.asks.rend(); ++it) {
    body += fmt::format("## {} \u00b7 asked {}\n\n", it->period, it->asked_at);
    if (it->what) body += fmt::format("{}\n\n", unicode::trim_white_space(*it->what));
    body += fmt::format("{}\n\n", it->outcome.value_or("No answer yet."));
  }
  if (log.asks.empty()) body += "Nothing asked yet.\n";
  // The closing marker follows the YAML directly, so this relies on to_yaml ending its text with a
  // newline.
  return fmt::format("---\n{}---\n\n{}", codec::to_yaml(log), body);
}

Result<AsksLog> read_asks_log(const fs::path& vault) {
  const fs::path file = asks_path(vault);
  auto text = file_text::read_all(file);
  if (!text) {
    // Just the missing file counts as "nothing asked yet". Other read errors are passed on,
    // because first_reason must be able to tell an empty log from one it could not see.
    if (text.error() == std::errc::no_such_file_or_directory) return AsksLog{};
    return fail(Error(fmt::format("Failed to read {}", unicode::path_to_utf8_lossy(file)), text.error()));
  }
  return parse_log(*text);
}

Result<fs::path> update_asks_log(const fs::path& vault, const std::function<void(AsksLog&)>& change) {
  const fs::path file = asks_path(vault);
  // The reading and the change both happen inside the rewrite callback, so the log that is changed
  // is the one found at the time of writing, not a copy read earlier.
  QM_TRY(note_edit::rewrite_note_text(file, [&](const std::optional<std::string>& text)
                                                 -> Result<std::optional<std::string>> {
    // No text means there is no file yet, and the change starts from an empty log. A parse error
    // leaves the callback here, before anything is rendered.
    AsksLog log = text ? QM_TRY(parse_log(*text)) : AsksLog{};
    change(log);
    return render_asks_log(log);
  }));
  return file;
}

Result<fs::path> write_asks_log(const fs::path& vault, const AsksLog& log) {
  const fs::path file = asks_path(vault);
  // The text on disk is ignored and replaced. Use update_asks_log to change a log that others may
  // have written to since it was read, or their entries are dropped.
  QM_TRY(note_edit::rewrite_note_text(file, [&](const std::optional<std::string>&) {
    return Result<std::optional<std::string>>(render_asks_log(log));
  }));
  return file;
}

// Cuts the text into runs of ASCII digits, so separators split a number: "1,250" gives 1 and 250,
// and "2026-03" gives 2026 and 3. Signs and decimal points carry no meaning here.
std::vector<std::uint64_t> numbers_in_text(std::string_view text) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    // A run too large for 64 bits makes from_chars report out of range, and it is skipped.
    if (ec == std::errc() && ptr == text.data() + i) out.push_back(value);
  }
  return out;
}

// Two tests in order: first money amounts, found by their currency symbol, then each remaining
// number against the list of allowed figures. The first failure decides the refusal text, so a
// text with several faults reports one at a time.
std::optional<std::string> check_ask_text(std::string_view text, const Facts& facts, std::string_view period) {
  constexpr std::string_view kSymbols[] = {"$", "\u00a3", "\u20ac"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The symbols are compared as UTF-8 bytes and differ in length: the dollar sign takes one
    // byte, the pound two and the euro three. Near the end of the text substr returns a shorter
    // piece, which does not match.
    for (const std::string_view symbol : kSymbols) {
      if (text.substr(i, symbol.size()) != symbol) continue;
      std::size_t end = i + symbol.size();
      // Takes digits, blanks, commas and dots as one amount, then trims what is not a digit from
      // both ends. "$ 1,250.00. " gives "1,250.00", so the sentence's own full stop is not
      // reported as part of the sum.
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ' ' ||
                                   text[end] == ',' || text[end] == '.'))
        ++end;
      std::string_view amount = text.substr(i + symbol.size(), end - i - symbol.size());
      while (!amount.empty() && !std::isdigit(static_cast<unsigned char>(amount.back()))) amount.remove_suffix(1);
      while (!amount.empty() && !std::isdigit(static_cast<unsigned char>(amount.front()))) amount.remove_prefix(1);
      // A symbol with no digits after it is no amount. One euro exactly is let through, the lowest
      // price the fallback card names: "€1." passes, while "€10" and "€1.50" are refused.
      if (amount.empty() || (symbol == "\u20ac" && amount == "1")) continue;
      return fmt::format(
          "This ask contains a money amount ({}{}). Never put a figure from the user's books in a favour ask "
          "\u2014 you have just read their bank statements, and pricing them from what you saw there is the one "
          "thing that would make this product untrustworthy. Remove it and ask again.",
          symbol, amount);
    }
  }
  // 1 is allowed from the start, so that the euro amount let through above does not fail the
  // number test.
  std::vector<std::uint64_t> allowed{1};
  // A negative count is left out because the cast to an unsigned type would turn it into a huge
  // allowed figure.
  for (const std::int64_t count : {facts.questions_asked, facts.transactions, facts.found_in_photos,
                                   facts.missing_evidence, facts.dropped_candidates})
    if (count >= 0) allowed.push_back(static_cast<std::uint64_t>(count));
  if (facts.days && *facts.days >= 0) allowed.push_back(static_cast<std::uint64_t>(*facts.days));
  // The numbers of the period itself may be quoted: for "2026-03" both 2026 and 3 are allowed, and
  // "03" in the text is read as 3 too.
  for (const auto n : numbers_in_text(period)) allowed.push_back(n);
  for (const auto n : numbers_in_text(text)) {
    if (std::ranges::find(allowed, n) != allowed.end()) continue;
    return fmt::format(
        "This ask uses the figure {}, which is not in the fact block you were given and not part of the period. "
        "The app is showing the user those exact figures on the same screen, so a number of yours that disagrees "
        "reads as the app lying. Use only what you were told, or say it without a number.",
        n);
  }
  return std::nullopt;
}

namespace {

// Tests run in a fixed order and the first that applies is the answer. The edition and both
// silence switches come before the reasons that decline_reason can lift by force, so force does
// not get past them.
Decline first_reason(const AskContext& context, const AppConfig& config, const fs::path& vault,
                     std::string_view period) {
  if (!asks_favours(context.edition)) return Decline::NotThisEdition;
  // The switch is held in the configuration and in the log, and either one alone is enough to stop
  // the asks.
  if (config.tallyhand_asks.silenced) return Decline::Silenced;
  auto log = read_asks_log(vault);
  // A log that cannot be read says nothing the person could rely on: ask
  // nobody until it can.
  if (!log || log->silenced) return Decline::Silenced;
  if (std::ranges::any_of(log->asks, [&](const AskEntry& e) { return e.period == period; }))
    return Decline::AlreadyAsked;
  if (context.edition == Edition::Tallyhand) {
    const auto runs = period_close::list_runs(vault);
    // The period comes without a set of books, so the first run listed for it decides.
    const auto run = std::ranges::find(runs, period, &period_close::RunSummary::period);
    if (run == runs.end()) return Decline::NotClosed;
    // close_run in period_close marks its runs this way, while set_run_status writes "user" when
    // it sets "done". A run closed from outside is "done" as well, so testing the status alone
    // would not tell the two apart.
    if (run->closed_via == "outside") return Decline::ClosedOutside;
    if (run->status != "done") return Decline::NotClosed;
  } else if (context.edition == Edition::Coinwise) {
    // For Coinwise finished means accepted. If the accepted periods cannot be had, the period
    // counts as not closed.
    const auto accepted = after_close_facts::accepted_periods(vault);
    if (!accepted || std::ranges::find(*accepted, period) == accepted->end()) return Decline::NotClosed;
  } else {
    // The remaining editions have no close. The period must be a month with map work, reckoned to
    // today's date in the local zone, and an open scan question still holds the ask back.
    const auto months = after_close_facts::map_work_months(vault, local_zone::today_text());
    if (std::ranges::find(months, period) == months.end() || after_close_facts::open_scan_question_exists(vault))
      return Decline::NotClosed;
  }
  // Without a callback this test is skipped. With one, a failed answer is treated like a running
  // session.
  if (context.sessions_running) {
    auto running = context.sessions_running();
    if (!running || *running) return Decline::RunLive;
  }
  return Decline::None;
}

}  // namespace

Decline decline_reason(const AskContext& context, const AppConfig& config, const fs::path& vault,
                       std::string_view period, bool force) {
  const Decline reason = first_reason(context, config, vault, period);
  if (force && (reason == Decline::ClosedOutside || reason == Decline::AlreadyAsked || reason == Decline::NotClosed))
    return Decline::None;
  return reason;
}

// Called twice on the fallback path: ask_after_close records the ask without a text, then
// write_fallback_card fills in what was asked. An outcome already noted on the entry is left
// alone.
Result<fs::path> record_ask(const fs::path& vault, std::string_view period, const std::optional<std::string>& what,
                            const Facts& facts) {
  return update_asks_log(vault, [&](AsksLog& log) {
    auto found = std::ranges::find(log.asks, period, &AskEntry::period);
    if (found == log.asks.end()) {
      log.asks.push_back({std::string(period), utc_time::now_rfc3339(), what, std::nullopt, facts});
      return;
    }
    if (what) found->what = what;
    found->facts = facts;
  });
}

Status set_asks_silenced(const fs::path& vault, bool silenced, std::string_view reason) {
  // The configuration is written first, so if the log then fails the switch already holds there.
  // Turning the asks back on takes both writes, since first_reason honours either one.
  QM_TRY(config_service::update_config([&](AppConfig& config) -> Status {
    config.tallyhand_asks.silenced = silenced;
    config.tallyhand_asks.silenced_at = silenced ? std::optional<std::string>(utc_time::now_rfc3339()) : std::nullopt;
    config.tallyhand_asks.silenced_reason = silenced ? std::optional<std::string>(reason) : std::nullopt;
    return {};
  }));
  QM_TRY(update_asks_log(vault, [&](AsksLog& log) {
    log.silenced = silenced;
    log.silenced_at = silenced ? std::optional<std::string>(utc_time::now_rfc3339()) : std::nullopt;
    log.silenced_reason = silenced ? std::optional<std::string>(reason) : std::nullopt;
  }));
  return {};
}

Status set_outcome(const fs::path& vault, std::string_view period, std::string_view outcome) {
  QM_TRY(update_asks_log(vault, [&](AsksLog& log) {
    auto found = std::ranges::find(log.asks, period, &AskEntry::period);
    // A period without an entry is no error: the log is written back with its entries unchanged.
    if (found != log.asks.end()) found->outcome = std::string(outcome);
  }));
  return {};
}

// Builds the text from optional parts: the opening line depends on whether a duration is known,
// the receipts line appears above zero, and the closing part depends on whether the person pays.
std::string fallback_card_body(const Facts& facts, std::string_view period, bool paying, Edition edition) {
  std::string body;
  if (facts.days)
    body += fmt::format("{} took {} day{} and stopped you {} time{}.\n\n", period, *facts.days, plural(*facts.days),
                        facts.questions_asked, plural(facts.questions_asked));
  else
    body += fmt::format("{} is closed \u2014 {} transaction{}.\n\n", period, facts.transactions,
                        plural(facts.transactions));
  if (facts.found_in_photos > 0)
    body += fmt::format("{} receipt{} you photographed and never filed\n\n", facts.found_in_photos,
                        plural(facts.found_in_photos));
  std::vector<std::string> missed;
  if (facts.missing_evidence > 0)
    missed.push_back(fmt::format("{} transaction{} went over with no document, flagged as missing rather than "
                                 "guessed at",
                                 facts.missing_evidence, plural(facts.missing_evidence)));
  if (facts.dropped_candidates > 0)
    missed.push_back(fmt::format("{} thing{} I put forward {} dropped", facts.dropped_candidates,
                                 plural(facts.dropped_candidates), facts.dropped_candidates == 1 ? "was" : "were"));
  body += "**What I didn't manage.** ";
  body += missed.empty() ? std::string("Nothing was left out, and nothing I found turned out to be wrong.")
                         : fmt::format("{}.", fmt::join(missed, "; "));
  body += "\n\n";
  if (paying) {
    body +=
        "You pay for this, which pays for a real slice of it. Nothing here changes whatever you have chosen \u2014 "
        "the app is the same app at every price.\n\nTell me how this month went, or anything that went wrong. "
        "That is the whole ask, and it goes straight to the person who built this.\n\n";
  } else {
    body += fmt::format(
        "You are paying nothing for this, and that stays the deal \u2014 the app is the same app at every price, "
        "including zero, and nothing here changes whatever you pick.\n\nSo: tell me how this month went, or "
        "anything that went wrong. It goes straight to the person who built this. If you would rather put "
        "something behind it instead, you can choose an amount at https://{}.app/?from=close#price \u2014 "
        "anything from \u20ac1.\n\n",
        product_editions::row(edition).folder_word);
  }
  body +=
      "I'll ask again after the next close unless you tell me not to \u2014 the *Don't ask again* button is right "
      "here, it is free, and it is permanent.\n";
  return body;
}

Result<fs::path> write_fallback_card(const fs::path& vault, std::string_view period, const Facts& facts, bool paying,
                                     Edition edition) {
  auto config = QM_TRY(config_service::load_config());
  // Cards live under an identity's folder, so without an active one there is no place to write and
  // nothing is recorded here.
  if (!config.active_identity_id || unicode::trim_white_space(*config.active_identity_id).empty())
    return fail("no active identity \u2014 cannot locate the questions folder");
  const fs::path questions = app_config::registry_dir(config) / *config.active_identity_id / "questions";
  std::error_code ec;
  fs::create_directories(questions, ec);
  if (ec) return fail(Error(fmt::format("Failed to create {}", unicode::path_to_utf8_lossy(questions)), ec));
  // The clock is read once, so the date in the file name and the asked_at field cannot fall on
  // different days around midnight.
  const auto now = utc_time::now();
  const std::string asked_at = utc_time::rfc3339(now, utc_time::Suffix::PlusZero);
  std::vector<std::string> words;
  std::string_view title = kFallbackTitle;
  // Takes up to six words of the title for the file name; a piece that slugify empties is not
  // counted. After the last word find gives npos, min turns that into the title's length, and the
  // next start ends the loop.
  for (std::size_t at = 0; at < title.size() && words.size() < 6;) {
    const auto space = std::min(title.find(' ', at), title.size());
    if (auto word = slug::slugify(title.substr(at, space - at)); !word.empty()) words.push_back(std::move(word));
    at = space + 1;
  }
  const std::string base =
      fmt::format("q-{}-{}", asked_at.substr(0, 4) + asked_at.substr(5, 2) + asked_at.substr(8, 2), fmt::join(words, "-"));
  // Two fallback cards of one day get names of their own.
  std::string card_slug = base;
  // symlink_status does not follow links, so a dangling link also counts as a taken name. The
  // second card of a day ends in "-2", the third in "-3".
  for (int n = 2; fs::exists(fs::symlink_status(questions / (card_slug + ".md"), ec)); ++n)
    card_slug = fmt::format("{}-{}", base, n);
  const fs::path card = questions / (card_slug + ".md");
  const std::string body = fallback_card_body(facts, period, paying, edition);
  // The slug in the front matter equals the file name, number included. The kind "favour" matters
  // to dismiss_open_cards in period_close, which leaves such cards open when their period is
  // closed. The body appears twice, quoted as the note field and again as readable text.
  const std::string text = fmt::format(
      "---\nentity_type: question\nslug: {}\nquestion: {}\nstatus: open\nasked_by: tallyhand-favour\nasked_at: {}\n"
      "urgency: low\nperiod: {}\nkind: favour\nnote: {}\n---\n# Question\n\n{}\n\n{}",
      card_slug, card_frontmatter::quote_value(kFallbackTitle), asked_at, card_frontmatter::quote_value(period),
      card_frontmatter::quote_value(body), kFallbackTitle, body);
  QM_TRY(atomic_write::write_file_atomic(card, text));
  // The log is touched after the card is on disk, so it does not name a fallback that could not be
  // written.
  QM_TRY(record_ask(vault, period, std::string(kFallbackWhat), facts));
  return card;
}

Result<AskOutcome> ask_after_close(const AskContext& context, const period_close_records::FavourAskBody& body,
                                   const StartSession& start_session) {
  if (unicode::trim_white_space(body.period).empty()) return fail("period is required");
  QM_TRY(period_close_records::check_facts(body.facts));
  auto config = config_service::load_config();
  if (!config) return fail(config.error().display());
  const fs::path vault(config->quillmere_path);
  const Decline reason = decline_reason(context, *config, vault, body.period, body.force);
  if (reason != Decline::None) {
    logger()->info("Favour ask for {} declined: {}", body.period, decline_text(reason));
    // A declined ask is a successful result with asked false; errors are kept for what could not
    // be decided or written.
    return AskOutcome{false, std::string(decline_text(reason))};
  }
  // Recorded before the session starts because StartSession passes no facts: fact_block finds them
  // in the log under this period. The entry also makes a later unforced call answer
  // "already_asked".
  QM_TRY(record_ask(vault, body.period, std::nullopt, body.facts));
  const bool codex = config->agent_harness == AgentHarnessKind::Codex;
  const auto program = agent_lookup::find_agent_binary(codex ? "codex" : "claude");
  // Both are needed, a program on this machine and a caller able to start it. If either is
  // missing, the card does the asking.
  if (program && start_session) {
    start_session(vault, body.period, *program);
    return AskOutcome{true, "ask"};
  }
  QM_TRY(write_fallback_card(vault, body.period, body.facts, body.paying, context.edition));
  return AskOutcome{true, "fallback_no_agent"};
}

std::string fact_block(const fs::path& vault, std::string_view period, product_editions::Edition edition) {
  using product_editions::Edition;
  // An unreadable log is taken as an empty one here, since this text has to come out in any case.
  const AsksLog log = read_asks_log(vault).value_or(AsksLog{});
  const auto entry = std::ranges::find(log.asks, period, &AskEntry::period);
  // Coinwise gets its own headline when the configuration loads; otherwise it falls through to the
  // general one.
  const bool money = edition == Edition::Coinwise && config_service::load_config().has_value();
  const bool map = !money && (edition == Edition::Leadloom || edition == Edition::Salesmith);
  std::string headline;
  if (money)
    headline = fmt::format("The person has just confirmed that **{}** is accounted for", period);
  else if (map)
    headline = fmt::format("Work was done on the person's map in **{}**: the first scan, a refresh, research or drafts "
                           "(it may be an empty map: somebody with only an idea has nobody on it yet)",
                           period);
  else
    headline = fmt::format("The user has just marked **{}** closed", period);
  std::string block = fmt::format(
      "## This close\n\n{}. These are the only figures you may use. They are what the app is showing them on screen "
      "right now, so a number of yours that disagrees is a number that makes the app look like it is lying.\n\n",
      headline);
  if (entry != log.asks.end() && entry->facts) {
    const Facts& f = *entry->facts;
    constexpr std::string_view kNoDuration = "unknown (do not guess, and do not mention a duration)";
    // Map editions reuse the same counters with other meanings: the transactions field holds the
    // people and organisations on the map. A duration is withheld from the agent even if one was
    // recorded.
    if (map) {
      block += fmt::format("- People and organisations on the map: {}\n- Times the scan stopped and asked them: {}\n"
                           "- Duration: {}\n",
                           f.transactions, f.questions_asked, kNoDuration);
    } else {
      block += fmt::format("- Days from first activity to close: {}\n", f.days ? std::to_string(*f.days) : std::string(kNoDuration));
      block += fmt::format("- Times it stopped and asked you: {}\n- Transactions in the ledger: {}\n"
                           "- Rows whose evidence came off the camera roll: {}\n"
                           "- Rows that went over with no supporting document: {}\n"
                           "- Candidates you were shown and dropped: {}\n- Has answered from their phone: {}\n",
                           f.questions_asked, f.transactions, f.found_in_photos, f.missing_evidence,
                           f.dropped_candidates,
                           f.used_the_phone == true ? "yes \xE2\x80\x94 a spoken answer has arrived from a device"
                                                    : "unknown (NOT a no \xE2\x80\x94 never tell them they have no "
                                                      "companion)");
    }
    block += "\n";
  } else {
    block += "*(No fact block was recorded. Do not invent one \xE2\x80\x94 describe the close without figures.)*\n\n";
  }
  // The period's own entry is left out, since it is recorded before the session starts and would
  // show up as an earlier ask. The pointers refer into the local log, which is const and outlives
  // them.
  std::vector<const AskEntry*> others;
  for (const auto& ask : log.asks)
    if (ask.period != period) others.push_back(&ask);
  if (others.empty()) return block + "You have never asked this person for anything before.\n";
  block += "## Already asked \xE2\x80\x94 do not repeat any of these\n\n";
  const std::size_t from = others.size() > 6 ? others.size() - 6 : 0;
  // The decrement sits in the condition so that the unsigned index does not wrap below zero. With
  // 9 others, from is 3 and the loop visits 8 down to 3.
  for (std::size_t i = others.size(); i-- > from;)
    block += fmt::format("- **{}**: {} \xE2\x80\x94 {}\n", others[i]->period, others[i]->what.value_or("(not recorded)"),
                         others[i]->outcome.value_or("no answer"));
  return block;
}

}  // namespace qm::favour_ask
