// The first run's commands on the vault: its start state, making the folder
// one of ours, the setup question card, asked, answered or skipped, and the
// offer of a made-up company's books.
// Cards are written whole through a temporary file, so that the daemon's
// watcher never reads half of one.

#include <chrono>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "commands/command_handler.hpp"
#include "decisions/question_card.hpp"
#include "vault_reads/first_run_brief.hpp"
#include "models/app_config.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"
#include "vault_reads/vault_reads.hpp"
#include "daemon_link/vault_state.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of answer_setup_question.
struct AnswerSetupQuestionArgs {
  std::string text;
  // Left out or null, it reads as none and the body falls back to "en".
  std::optional<std::string> locale;
};

/// The arguments of first_answer_question_close.
struct FirstAnswerQuestionCloseArgs {
  std::optional<std::string> reply;
};

/// The arguments of demo_offer.
struct DemoOfferArgs {
  std::string placement;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::AnswerSetupQuestionArgs> {
  static constexpr std::string_view name = "AnswerSetupQuestionArgs";
  // The text is not optional and has no default here, so a call without it is refused by read_args
  // before the body runs.
  static constexpr auto fields = std::make_tuple(
      field("text", &command_handler::AnswerSetupQuestionArgs::text),
      field("locale", &command_handler::AnswerSetupQuestionArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::FirstAnswerQuestionCloseArgs> {
  static constexpr std::string_view name = "FirstAnswerQuestionCloseArgs";
  static constexpr auto fields = std::make_tuple(
      field("reply", &command_handler::FirstAnswerQuestionCloseArgs::reply));
};

template <>
struct qm::codec::Describe<qm::command_handler::DemoOfferArgs> {
  static constexpr std::string_view name = "DemoOfferArgs";
  static constexpr auto fields = std::make_tuple(
      field("placement", &command_handler::DemoOfferArgs::placement));
};

namespace qm::command_handler {
namespace {

namespace fs = std::filesystem;
using command_table::LocaleArgs;
using command_table::NoArgs;

// Serves both as the folder name under Registry and as the identity id in config.json, where it is
// also the active one; the two uses must stay equal.
constexpr std::string_view kIdentity = "me";

Answer stage(CommandContext& ctx, const NoArgs&) {
  return vault_state::gather(ctx.vault);
}

// Can be run again on a vault that is already there: existing folders are accepted, an existing
// config.json is kept, and only what is absent gets made. A folder that exists but is not a vault
// is refused before anything is written.
Answer create_vault(CommandContext& ctx, const NoArgs&) {
  const fs::path& vault = ctx.vault;
  std::error_code ec;
  if (fs::exists(vault, ec) && !app_folders::is_vault_folder(vault))
    return fail(fmt::format("{} already exists and is not a {} folder. I have not touched it.",
                            unicode::path_to_utf8_lossy(vault), user_dirs::app_name()));
  const fs::path identity = vault / "Registry" / kIdentity;
  for (const fs::path& dir :
       {app_folders::config_dir(vault), identity / "questions", identity / "notes"}) {
    // A folder that already exists is no error here, so a call that failed halfway can be
    // completed by the next one.
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("{}: {}", unicode::path_to_utf8_lossy(dir), ec.message()));
  }
  const fs::path config_file = app_folders::config_dir(vault) / "config.json";
  // A vault made earlier keeps its configuration.
  if (!fs::exists(config_file, ec)) {
    AppConfig config = app_config::default_app_config();
    config.quillmere_path = unicode::path_to_utf8_lossy(vault);
    const std::string now = utc_time::now_rfc3339(utc_time::Suffix::Z);
    config.identities.push_back(Identity{std::string(kIdentity), "Me", now, true, std::nullopt});
    config.active_identity_id = std::string(kIdentity);
    atomic_write::WriteOptions options;
    // Octal: the owner may read and write the file, and nobody else may do either.
    options.mode = 0600;
    auto written = atomic_write::write_file_atomic(
        config_file, codec::to_json(config, codec::JsonStyle::Pretty), options);
    if (!written) return fail(fmt::format("config.json: {}", written.error().display()));
  }
  // The same state tree that stage answers, so the page sees the new vault without a second call.
  return vault_state::gather(vault);
}

// Makes the card's folder when it is absent, then replaces the card as a whole. The error text
// carries no path of the card; skip_setup_question puts it in front itself.
Status write_card(const fs::path& card, const std::string& text) {
  std::error_code ec;
  fs::create_directories(card.parent_path(), ec);
  if (ec) return fail(ec.message());
  auto written = atomic_write::write_file_atomic(card, text);
  if (!written) return fail(written.error().display());
  return {};
}

std::string setup_slug() {
  // The slug is the card's file name without its extension, taken from the path function so that
  // the two cannot drift apart. The vault part of the path does not matter for that, hence the
  // empty one.
  return vault_reads::setup_question_path(fs::path()).stem().string();
}

// Opens the front matter but does not close it: the caller must append its own fields and then the
// closing "---" line. The question is quoted because a colon or a quote mark in it could otherwise
// break the YAML.
std::string card_head(std::string_view status, std::string_view question) {
  return fmt::format(
      "---\nentity_type: question\nslug: {}\nkind: setup\nstatus: {}\nquestion: {}\n", setup_slug(),
      status, first_run_brief::yaml_quote(question));
}

// Answers the time the question was asked, whether the card is written now or was open already. An
// answered card ends the call with a refusal, since a fresh open card would replace the user's
// words.
Answer ask_setup_question(CommandContext& ctx, const LocaleArgs& args) {
  const fs::path card = vault_reads::setup_question_path(ctx.vault);
  const auto state = vault_reads::setup_question_state(card.parent_path());
  using Kind = vault_reads::SetupQuestionState::Kind;
  // The state lookup works on the folder and reports the file it found, so the path is built from
  // that name rather than taken from the usual card path.
  const std::string found = unicode::path_to_utf8_lossy(card.parent_path() / state.file_name);
  if (state.kind == Kind::Answered) {
    app_log::log_line("setup",
                      fmt::format("REFUSING to rewrite an ANSWERED setup card ({})", found));
    return fail(std::string(
        "there is already an answered setup card in this vault. Rewriting it would destroy the "
        "answer, so nothing was written. If you meant to ask again, remove the card first."));
  }
  if (state.kind == Kind::Open) {
    app_log::log_line(
        "setup",
        fmt::format("an open card is already there ({}) — reusing its stamp, writing nothing",
                    found));
    // Asking twice gives the same stamp and leaves the file alone: a card asked at 09:00 still
    // answers 09:00 when the page asks again at 09:05.
    return state.asked_at;
  }
  const auto greeting =
      first_run_brief::greeting(i18n::locale_or_english(args.locale.value_or("en")));
  // The note is written as a single front matter line, so the line breaks of the explainer become
  // spaces first.
  std::string explainer = file_text::replace_all(greeting.explainer, "\n", " ");
  const std::string note = fmt::format("{} For example: “{}”", explainer, greeting.answer_hint);
  // Taken once and used twice, in the card and in the answer, so the page and the file hold the
  // same time.
  const std::string stamp = app_log::utc_timestamp();
  // A failed write returns its error from here, so a new stamp reaches the page only when the card
  // is on disk.
  QM_TRY(write_card(
      card,
      card_head("open", greeting.question) +
          fmt::format("note: {}\nasked_by: first-run\nasked_at: {}\n---\n\n## Question\n\n{}\n",
                      first_run_brief::yaml_quote(note), stamp, greeting.question)));
  return stamp;
}

Answer answer_setup_question(CommandContext& ctx, const AnswerSetupQuestionArgs& args) {
  // Outer white space is dropped before the check and before storing: "  a bakery " is kept as "a
  // bakery", and a text of blanks alone is refused with no card touched.
  const std::string text(unicode::trim_white_space(args.text));
  if (text.empty()) return fail(std::string("nothing was typed"));
  const fs::path place = vault_reads::setup_question_path(ctx.vault);
  const auto state = vault_reads::setup_question_state(place.parent_path());
  using Kind = vault_reads::SetupQuestionState::Kind;
  // With no card yet, the answer creates one at the usual path; otherwise it goes into the file
  // that was found, so that no second card appears beside it.
  const fs::path card = state.kind == Kind::None ? place : place.parent_path() / state.file_name;
  const std::string now = app_log::utc_timestamp();
  // An open card keeps the time it was asked: asked at 09:00 and answered at 09:05, it holds both
  // times. Without an open card both fields get the present moment, 09:05 and 09:05.
  const std::string asked_at = state.kind == Kind::Open ? state.asked_at : now;
  const auto greeting =
      first_run_brief::greeting(i18n::locale_or_english(args.locale.value_or("en")));
  app_log::log_line("setup",
                    fmt::format("answering {}", unicode::path_to_utf8_lossy(card.filename())));
  // The card is rebuilt from scratch rather than edited: of an open card only asked_at is carried
  // over, its note is dropped, and the question is worded in the locale of this call.
  QM_TRY(write_card(
      card,
      card_head("answered", greeting.question) +
          fmt::format("asked_by: first-run\nasked_at: {}\nanswered_at: {}\nanswered_by: user\n---\n"
                      "\n## Question\n\n{}\n\n## Answer\n\n{}\n",
                      asked_at, now, greeting.question, text)));
  return vault_state::gather(ctx.vault);
}

Answer skip_setup_question(CommandContext& ctx, const NoArgs&) {
  const fs::path place = vault_reads::setup_question_path(ctx.vault);
  const auto state = vault_reads::setup_question_state(place.parent_path());
  // Only an open card can be skipped. With none, or one in another state, nothing is written and
  // the current state is the answer, so a repeated skip does no harm.
  if (state.kind != vault_reads::SetupQuestionState::Kind::Open)
    return vault_state::gather(ctx.vault);
  const fs::path card = place.parent_path() / state.file_name;
  const std::string shown = unicode::path_to_utf8_lossy(card);
  auto text = file_text::read_all(card);
  if (!text) return fail(fmt::format("{}: {}", shown, text.error().message()));
  auto dismissed = question_card::apply_dismissal(*text, std::nullopt, app_log::utc_timestamp());
  // When no dismissed text comes back, the card stays as it was and the call still answers the
  // vault's state instead of failing.
  if (dismissed) {
    if (auto written = write_card(card, *dismissed); !written)
      return fail(fmt::format("{}: {}", shown, written.error().display()));
    app_log::log_line("setup", "skipped the first question");
  }
  return vault_state::gather(ctx.vault);
}

/// Marks the vault's first run as finished (the vault state reads the mark).
Answer first_run_finished_now(CommandContext& ctx, const NoArgs&) {
  const fs::path marker = app_folders::config_dir(ctx.vault) / "first-run-done";
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
  // Each call replaces the mark with the newer time, in whole seconds since 1970. A failed write
  // is reported to the page.
  if (auto written = atomic_write::write_file_atomic(marker, fmt::format("finished at unix {}\n", secs)); !written)
    return fail(fmt::format("{}: {}", unicode::path_to_utf8_lossy(marker), written.error().display()));
  return nullptr;
}

/// The question after the first answer is never asked in this edition.
Answer first_answer_question_open(CommandContext&, const NoArgs&) { return false; }

/// Remembers that the question after the first answer was closed. The reply
/// is a milestone this build reports nowhere.
Answer first_answer_question_close(CommandContext&, const FirstAnswerQuestionCloseArgs&) {
  (void)atomic_write::write_file_atomic(user_dirs::app_local_data_dir() / "first-run-sent" / "question_closed", "");
  // The result of the write is dropped, so the page gets null even when the mark could not be
  // saved.
  return nullptr;
}

/// The offer of a made-up company's books, in the words of the place that
/// shows it: the first run's quiet line or the empty books' prominent card.
/// The placement is compared exactly.
Answer demo_offer(CommandContext&, const DemoOfferArgs& args) {
  const std::string placement = args.placement;
  // One flag drives every difference below; after the next check, false can only mean
  // "empty_books". A spelling such as "First_Run" matches neither and is refused.
  const bool first_run = placement == "first_run";
  if (!first_run && placement != "empty_books")
    return fail(fmt::format("unknown placement {}", debug_text::quoted(placement)));
  nlohmann::ordered_json offer;
  offer["question"] = first_run ? "No business set up yet? I can put a made-up company's months in here — invented "
                                  "books, their own set, nothing of yours touched."
                                : "No business set up yet, or just want to see how it goes? I can put a made-up "
                                  "company's months in here.";
  // Null in the first run, where the question already says that nothing of the user's is touched;
  // the key is present either way.
  offer["reassurance"] = first_run ? nlohmann::ordered_json(nullptr)
                                   : nlohmann::ordered_json(
                                         "They arrive as their own set of books, invented. Nothing of yours is touched.");
  offer["accept"] = "Show me";
  offer["decline"] = "No thanks";
  // The two flags are opposites: "first_run" gives prominent false and declinable true,
  // "empty_books" the reverse.
  offer["prominent"] = !first_run;
  offer["declinable"] = first_run;
  return offer;
}

}  // namespace

std::span<const command_table::Command> first_run_commands() {
  using namespace command_table;
  // Static because the returned span points into it. The kNow rows run on the thread that delivers
  // the page's calls, so their bodies must stay short; kWaits and kBack both mean the pool and
  // differ only in what they tell the reader.
  static constexpr Command kCommands[] = {
      command<stage>("stage", kWaits),
      command<create_vault>("create_vault", kWaits),
      command<ask_setup_question>("ask_setup_question", kBack),
      command<answer_setup_question>("answer_setup_question", kBack),
      command<skip_setup_question>("skip_setup_question", kWaits),
      command<first_run_finished_now>("first_run_finished_now", kNow),
      command<first_answer_question_open>("first_answer_question_open", kNow),
      command<first_answer_question_close>("first_answer_question_close", kNow),
      command<demo_offer>("demo_offer", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
