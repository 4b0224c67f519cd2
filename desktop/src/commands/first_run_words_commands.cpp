// The first-run screen's words in one model (the greeting of this edition,
// the journey ahead, the recorder's and the engine step's words), the line
// that offers a problem report at each phase of first run, and the engine
// step: what the agent engine still needs before first run can hand over.

#include <fmt/format.h>

#include "base/ascii.hpp"

#include "vault_reads/agent_engine.hpp"
#include "vault_reads/card_texts.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "vault_reads/first_run_brief.hpp"
#include "app/ui_locale.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of first_run_report_line.
struct FirstRunReportLineArgs {
  // Three values pick a line of their own: "setup", "readBack" and "working". Any other text, the
  // empty one included, gets the line of the opening screen.
  std::string phase;
  std::optional<std::string> locale;
};

/// The arguments of first_run_reached.
struct FirstRunReachedArgs {
  // Both fields are decoded and then left unread: the handler answers the same whatever they hold.
  std::optional<std::string> step;
  std::optional<std::string> phase;
};

}  // namespace
}  // namespace qm::command_handler

// An explicit specialization has to stand in a namespace that encloses the template, so
// command_handler is closed here and opened again below. It also has to come before the first use
// that would instantiate Describe for this type, hence its place above the handlers and the
// command table.
template <>
struct qm::codec::Describe<qm::command_handler::FirstRunReportLineArgs> {
  static constexpr std::string_view name = "FirstRunReportLineArgs";
  // The string is the argument's outside name and the member pointer says where its value lands.
  // The two are independent, so renaming a member leaves the string as it was.
  static constexpr auto fields = std::make_tuple(
      field("phase", &command_handler::FirstRunReportLineArgs::phase),
      field("locale", &command_handler::FirstRunReportLineArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::FirstRunReachedArgs> {
  static constexpr std::string_view name = "FirstRunReachedArgs";
  static constexpr auto fields = std::make_tuple(
      field("step", &command_handler::FirstRunReachedArgs::step),
      field("phase", &command_handler::FirstRunReachedArgs::phase));
};

namespace qm::command_handler {
namespace {

using command_table::LocaleArgs;

/// On this platform "Mac" reads "PC" in the journey and the recorder's words.
std::string pc(std::string text) {
  // Applied text by text where the brief is built: the journey, the chrome, the question title and
  // the responsibility line go through it. The "words" object and the greeting fields at the top
  // level do not, so "question" there may differ from "question_title" on the screen.
  return file_text::replace_all(std::move(text), "Mac", "PC");
}

/// The catalog's text, else the built-in English one.
std::string with_default(std::string_view key, std::string_view fallback,
                         const i18n::Locale& locale) {
  // The fallback steps in only when the lookup yields no value; an entry that exists but is empty
  // stays empty.
  return std::string(i18n::text("firstrun", key, locale).value_or(fallback));
}
/// The catalog's text, else nothing.
std::string plain(std::string_view catalog, std::string_view key, const i18n::Locale& locale) {
  // A missing key becomes an empty string, not null, so the chrome and win objects hold a string
  // under each of their names.
  return std::string(i18n::text(catalog, key, locale).value_or(""));
}

// One row of the journey. The views point at string literals, so they stay valid for the whole
// run; an absent time or phase is sent as null.
struct Step {
  std::string_view title, detail;
  std::optional<std::string_view> time, phase;
};
// Order and length matter: the compact line takes its title from row 0, its "next" title from row
// 1 and its total from the array size, so there must be at least two rows. The texts are sent as
// they stand here, without a catalog lookup.
constexpr Step kJourney[] = {
    {"Tell me about yourself", "One answer, spoken or typed.", "About a minute.", "question"},
    {"Set up the AI", "Claude Code or Codex, and a quick check.", "A few minutes.", "setup"},
    {"Let me read", "Photos, recordings and notes on this PC. You allow each.", std::nullopt,
     std::nullopt},
    {"I write it down", "What happened, in plain words. Runs on its own.", std::nullopt,
     std::nullopt},
    {"Your first month", "Written, and searchable years from now.", std::nullopt, std::nullopt},
};

// Each pair is the name the page receives, then the key in the "firstrun" catalog. The two differ,
// so a key can change without changing the name sent out.
constexpr std::pair<std::string_view, std::string_view> kChrome[] = {
    {"talk", "screen_a_talk"},
    {"talk_hint", "screen_a_talk_hint"},
    {"listening", "screen_a_listening"},
    {"listening_hint", "screen_a_listening_hint"},
    {"type_placeholder", "screen_a_type_placeholder"},
    {"type_more", "screen_a_type_more"},
    {"clip_note", "screen_a_clip_note"},
    {"example_lead", "screen_a_example_lead"},
    {"say_something_first", "screen_a_say_something_first"},
    {"phone_link", "screen_a_phone_link"},
};
// Same pairing, but read from the "phone" catalog and merged into the same chrome object. A name
// used in both tables would take the value from this one, because it is filled in second.
constexpr std::pair<std::string_view, std::string_view> kPhoneChrome[] = {
    {"add_more", "add_more"},
    {"record_again", "record_again"},
    {"play", "play_it_back"},
    {"stop", "stop"}};

// Here the catalog key is also the name sent out, so renaming an entry changes both the lookup and
// the "win" object.
constexpr std::string_view kWinKeys[] = {"win_type_something_money",
                                         "win_type_something_books",
                                         "win_could_not_write_question",
                                         "win_vault",
                                         "win_starting_engine",
                                         "win_engine_answering",
                                         "win_answer_on_disk",
                                         "win_try_again",
                                         "win_engine_ready",
                                         "win_engine_install_one",
                                         "win_engine_install_many",
                                         "win_engine_damaged",
                                         "win_engine_signin",
                                         "win_install_button",
                                         "win_signin_button",
                                         "win_skip_button",
                                         "win_skipped",
                                         "win_panel_no_prompt",
                                         "win_running",
                                         "engine_choice_title",
                                         "engine_choice_checking",
                                         "signin_pane_note",
                                         "win_engine_checking",
                                         "win_watching_signin",
                                         "win_signed_in",
                                         "win_panel_not_yet",
                                         "win_panel_below",
                                         "win_demo_fetching",
                                         "win_demo_ready"};

// Keeps "no text" apart from "empty text": an absent value becomes null, a present one a string
// with the platform wording applied.
nlohmann::json optional_text(std::optional<std::string_view> text) {
  return text ? nlohmann::json(pc(std::string(*text))) : nlohmann::json(nullptr);
}

// The model is a sorted value tree: its objects list their keys in order.
Answer first_run_brief(CommandContext&, const LocaleArgs& args) {
  // No locale means English here; the vault is not asked, unlike in first_run_report_line.
  const auto locale = i18n::locale_or_english(args.locale.value_or("en"));
  const auto greeting = first_run_brief::greeting(locale);
  nlohmann::json steps = nlohmann::json::array();
  // The phase is an identifier and not text to read, so it skips the wording change that title,
  // detail and time go through.
  for (const auto& s : kJourney)
    steps.push_back({{"title", pc(std::string(s.title))},
                     {"detail", pc(std::string(s.detail))},
                     {"time", optional_text(s.time)},
                     {"phase", s.phase ? nlohmann::json(*s.phase) : nlohmann::json(nullptr)}});
  nlohmann::json chrome;
  for (const auto& [name, key] : kChrome)
    chrome[std::string(name)] = pc(plain("firstrun", key, locale));
  for (const auto& [name, key] : kPhoneChrome)
    chrome[std::string(name)] = pc(plain("phone", key, locale));

  // With the five rows above, n is "1", total is "5" and title is "Tell me about yourself". The
  // titles are read back from the built steps, so they already carry the platform wording; this
  // has to happen before steps is moved into the screen.
  std::string compact =
      i18n::fill_placeholders(plain("firstrun", "screen_a_step_of", locale),
                              {{"n", "1"},
                               {"total", std::to_string(std::size(kJourney))},
                               {"title", steps[0]["title"].get_ref<const std::string&>()}});
  // Second half of the line: a separating dot, then the title of row 1, "Set up the AI".
  compact +=
      " · " + i18n::fill_placeholders(plain("firstrun", "screen_a_next", locale),
                                      {{"title", steps[1]["title"].get_ref<const std::string&>()}});

  // Parts this screen does not use are set to null rather than omitted, so their keys are still
  // present in the answer.
  nlohmann::json screen;
  screen["question_title"] = pc(greeting.question);
  screen["question_sub"] = nullptr;
  screen["start_from"] = nullptr;
  screen["demo_link"] = nullptr;
  screen["responsibility"] = pc(plain("firstrun", "screen_a_responsibility", locale));
  screen["takes_typed_answer"] = true;
  screen["skip_link"] = nullptr;
  // Takes the steps over; nothing may read them after this line.
  screen["journey"] = {{"steps", std::move(steps)}, {"after", nullptr}};
  screen["chrome"] = std::move(chrome);
  screen["checklist"] = nullptr;

  // These texts have built-in English behind most catalog keys, so a missing entry still leaves a
  // usable label. The platform texts further down are rendered without a fallback given here.
  nlohmann::json words;
  words["settingUp"] =
      i18n::fill_placeholders(with_default("screen_a_setting_up", "Setting up {app}", locale),
                              {{"app", user_dirs::app_name()}});
  words["askLabel"] = with_default("screen_a_ask_label", "I need", locale);
  words["placeholder"] = with_default("screen_a_placeholder", "In your own words…", locale);
  words["exampleEyebrow"] =
      with_default("screen_a_example_eyebrow", "PEOPLE USUALLY SAY SOMETHING LIKE", locale);
  // The hint is put in after the fallback is chosen, so the quotation marks come from whichever
  // template won.
  words["exampleQuoted"] =
      i18n::fill_placeholders(with_default("screen_a_example_quoted", "“{hint}”", locale),
                              {{"hint", greeting.answer_hint}});
  words["noForm"] = with_default("screen_a_no_form", "", locale);
  words["submit"] = with_default("screen_a_submit", "That's it — get started", locale);
  words["starting"] = with_default("screen_a_starting", "Getting started…", locale);
  words["oneMore"] = with_default("screen_a_one_more", "One more thing…", locale);
  words["done"] = with_default("screen_a_done", "Done", locale);
  words["submitHint"] = i18n::render_platform_text("firstrun", "screen_a_submit_hint", {}, locale);
  words["submitHintDisabled"] =
      i18n::render_platform_text("firstrun", "screen_a_submit_hint_disabled", {}, locale);
  words["restingPlaceholder"] =
      i18n::render_platform_text("shell", "answer_placeholder_resting", {}, locale);
  nlohmann::json win;
  for (std::string_view key : kWinKeys)
    win[std::string(key)] = plain("firstrun", key, locale);
  words["win"] = std::move(win);

  nlohmann::json out;
  out["headline"] = greeting.headline;
  out["explainer"] = greeting.explainer;
  out["interruption"] = greeting.interruption;
  out["question"] = greeting.question;
  out["answerHint"] = greeting.answer_hint;
  out["answerPlaceholder"] = greeting.placeholder;
  out["exampleLine"] = fmt::format("For example: “{}”", greeting.answer_hint);
  out["compact"] = std::move(compact);
  out["demoAction"] = nullptr;
  out["screenA"] = std::move(screen);
  out["words"] = std::move(words);
  // The conversion copies the keys in the sorted order they already have. Building the answer as
  // an ordered_json from the start would keep the order of the assignments above instead.
  return nlohmann::ordered_json(out);
}

Answer first_run_report_line(CommandContext& ctx, const FirstRunReportLineArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  const std::string phase = args.phase;
  // All members but the last are keys in the "shell" catalog; screen is literal text that fills
  // the {screen} placeholder of the context.
  struct Row {
    std::string_view lead, link;
    std::optional<std::string_view> trailer;
    std::string_view context, screen;
  };
  // Example: "readBack" gives the misbehaving lead, the report link, the "correct" trailer and
  // "screen C". The last row catches the remaining phases, and it alone has no trailer.
  const Row row = phase == "setup" ? Row{"report_lead_stuck", "report_link_tell_me",
                                         "report_tail_step", "report_context_first_run", "screen B"}
                  : phase == "readBack"
                      ? Row{"report_lead_misbehaving", "report_link_report", "report_tail_correct",
                            "report_context_first_run", "screen C"}
                  : phase == "working" ? Row{"report_lead_using", "report_link_tell_us",
                                             "report_tail_idea", "report_context_using", "—"}
                                       : Row{"report_lead_misbehaving", "report_link_report",
                                             std::nullopt, "report_context_first_run", "screen A"};
  auto shell = [&](std::string_view key, const i18n::Placeholders& pairs = {}) {
    return i18n::render_platform_text("shell", key, pairs, locale);
  };
  nlohmann::ordered_json out;
  out["context"] = shell(row.context, {{"screen", row.screen}});
  out["lead"] = shell(row.lead);
  out["link"] = shell(row.link);
  out["trailer"] =
      row.trailer ? nlohmann::ordered_json(shell(*row.trailer)) : nlohmann::ordered_json(nullptr);
  return out;
}

/// First run's milestones go nowhere from this build: it has no installation
/// id and sends no first-run report.
Answer first_run_reached(CommandContext&, const FirstRunReachedArgs&) {
  return nullptr;
}

Answer engine_step(CommandContext& ctx, const LocaleArgs& args) {
  const auto locale = i18n::locale_or_english(args.locale.value_or("en"));
  // Chosen once and used throughout, so the tool looked for, the wording and the login command all
  // speak of the same engine.
  const auto engine = agent_engine::chosen(ctx.vault);
  // Without a tool list or a setup state the step is unknown; nothing here
  // is reported as an error.
  auto tools_answer =
      daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/prerequisites"));
  // Points into tools_answer, which must stay alive and unchanged while this is used. Null means
  // the list is unknown; an empty list is known and means nothing is missing.
  const nlohmann::ordered_json* tools = nullptr;
  if (tools_answer && tools_answer->is_object() && tools_answer->contains("tools") &&
      (*tools_answer)["tools"].is_array())
    tools = &(*tools_answer)["tools"];
  auto setup = daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/agent/setup-state"));
  const bool setup_known = setup && setup->is_object();
  // An unknown setup state and an absent key both read as false.
  auto flag = [&](const char* key) { return setup_known && setup->value(key, false) == true; };

  // missing_with_hint and hints grow together, so equal positions belong to the same tool.
  // missing_all also holds the tools that have no hint.
  std::vector<std::string> missing_with_hint, missing_all, hints;
  // Three states: no value without a tool list, false until the chosen engine's entry is seen as
  // "installed", then true.
  std::optional<bool> engine_installed;
  if (tools) {
    engine_installed = false;
    const std::string engine_id = engine == agent_engine::Engine::Codex ? "codex" : "claude";
    for (const auto& tool : *tools) {
      if (!tool.is_object()) continue;
      const std::string status = tool.value("status", "");
      if (tool.value("id", "") == engine_id && status == "installed") engine_installed = true;
      if (status != "missing") continue;
      const std::string label = tool.value("label", "");
      missing_all.push_back(label);
      // A hint that is absent, not a string or only blanks counts as none, which keeps empty
      // pieces out of the joined command.
      const auto hint = tool.contains("install_hint") && tool["install_hint"].is_string()
                            ? std::string(ascii::trim(tool["install_hint"].get<std::string>()))
                            : std::string();
      if (!hint.empty()) {
        missing_with_hint.push_back(label);
        hints.push_back(hint);
      }
    }
  }
  // The order of the tests decides. With two tools missing and a hint for just one, the kind is
  // "install" and the other tool goes unmentioned; "damaged" needs every missing tool to lack a
  // hint. With nothing missing, the setup state picks "ready" or "signin", and without that state
  // the kind stays "unknown".
  std::string kind = "unknown";
  if (tools && !missing_with_hint.empty())
    kind = "install";
  else if (tools && !missing_all.empty())
    kind = "damaged";
  else if (tools && setup_known)
    kind = flag("onboarding_complete") && flag("oauth_present") ? "ready" : "signin";

  // Placeholders are filled first and the engine's wording is applied to the finished text, so the
  // inserted values pass through it too.
  auto firstrun = [&](std::string_view key, const i18n::Placeholders& pairs = {}) {
    return agent_engine::wording(engine, i18n::render_text("firstrun", key, pairs, locale));
  };
  auto sessions = [&](std::string_view key, const i18n::Placeholders& pairs = {}) {
    return agent_engine::wording(engine, i18n::render_text("sessions", key, pairs, locale));
  };
  nlohmann::ordered_json out;
  out["kind"] = kind;
  out["line"] = nullptr;
  out["command"] = nullptr;
  out["lead"] = nullptr;
  out["expect_silence"] = sessions("install_expect_silence");
  out["still_missing"] = nullptr;
  if (kind == "install") {
    const std::string listed = card_texts::join_labels(missing_with_hint, "firstrun", "settled_", locale);
    out["line"] = firstrun(
        missing_with_hint.size() == 1 ? "win_engine_install_one" : "win_engine_install_many",
        {{"tools", listed}});
    // Joins the hints in tool-list order: hints A and B give "A; B", a single hint stays as it is.
    std::string command;
    for (const auto& hint : hints)
      command += (command.empty() ? "" : "; ") + hint;
    out["command"] = command;
    // A single tool goes in by its bare label; several are joined into one phrase with the
    // "sessions" catalog's own joining texts, not those used for the line above.
    const std::string lead =
        missing_with_hint.size() == 1
            ? sessions("install_lead_one", {{"tool", missing_with_hint[0]}})
            : sessions("install_lead_many",
                       {{"tools", card_texts::join_labels(missing_with_hint, "sessions", "install_", locale)}});
    out["lead"] = lead + firstrun("engine_watch_suffix");
    // A plain comma list, unlike the phrases above: labels X and Y give "X, Y".
    std::string list;
    for (const auto& label : missing_with_hint)
      list += (list.empty() ? "" : ", ") + label;
    out["still_missing"] = firstrun("engine_still_missing", {{"list", list}});
  } else if (kind == "damaged") {
    // Reached only when no missing tool has a hint, so missing_all is the full list and there is
    // no command to offer.
    out["line"] = firstrun("win_engine_damaged",
                           {{"tools", card_texts::join_labels(missing_all, "firstrun", "settled_", locale)},
                            {"app", user_dirs::app_name()}});
  } else if (kind == "signin") {
    out["line"] = firstrun("win_engine_signin");
  }
  out["done"] = kind == "ready";
  // Only "install" and "signin" withhold the skip, the two kinds where the person has a step to
  // carry out. "unknown" allows it, so a daemon that does not answer cannot block first run.
  out["may_skip"] = kind == "unknown" || kind == "damaged" || kind == "ready";
  // Follows the chosen engine, so with Codex chosen it tells whether Codex is installed. Null
  // means there was no tool list to judge by.
  out["claude_installed"] = engine_installed ? nlohmann::ordered_json(*engine_installed)
                                             : nlohmann::ordered_json(nullptr);
  // Sent for every kind, not just "signin".
  out["login_command"] =
      engine == agent_engine::Engine::Codex ? "codex login" : "claude auth login";
  return out;
}

}  // namespace

std::span<const command_table::Command> first_run_words_commands() {
  using namespace command_table;
  // The array must be static: the function returns a span that refers to it without owning it, and
  // a local array would be gone once the call returns.
  static constexpr Command kCommands[] = {
      command<engine_step>("engine_step", kBack),
      command<first_run_brief>("first_run_brief", kBack),
      command<first_run_report_line>("first_run_report_line", kNow),
      command<first_run_reached>("first_run_reached", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
