// The problem report: the sheet's opening words, what a report would send
// (the daemon's preview with the typed words put in), and the sending, with
// a follow-up in which the agent looks into the problem when the person asks
// for one. The daemon assembles, signs and delivers the report; these
// commands only say what the person sends.

#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "codec/ordered_json.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/period_label.hpp"
#include "decisions/problem_report.hpp"
#include "app/ui_locale.hpp"
#include "utils/base64.hpp"
#include "utils/file_text.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of problem_report_open.
struct ProblemReportOpenArgs {
  // "engine", "account" and "sessions" name a screen; any other value falls back to the period's
  // letter or to home.
  std::string place;
  std::optional<std::string> period;
  // Echoed back as "offers_diagnosis"; absent counts as false.
  std::optional<bool> answers;
  std::optional<std::string> locale;
};

/// The arguments of problem_report_preview.
struct ProblemReportPreviewArgs {
  // When present, even if empty, it replaces the description in the daemon's preview; when absent
  // the preview keeps its own.
  std::optional<std::string> description;
};

/// The arguments of problem_report_submit.
struct ProblemReportSubmitArgs {
  std::string description;
  std::optional<std::string> email;
  std::optional<std::string> place;
  std::optional<std::string> period;
  // The picture as base64 text. One longer than kMaxScreenshotChars is left out and the report
  // goes without it.
  std::optional<std::string> screenshot;
  // A blank reference is not sent, and it also rules out a follow-up.
  std::optional<std::string> report_ref;
  // The follow-up starts only if this and follow_up are both true.
  std::optional<bool> follow_up_offered;
  std::optional<bool> follow_up;
  std::optional<std::string> locale;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::ProblemReportOpenArgs> {
  static constexpr std::string_view name = "ProblemReportOpenArgs";
  static constexpr auto fields = std::make_tuple(
      field("place", &command_handler::ProblemReportOpenArgs::place),
      field("period", &command_handler::ProblemReportOpenArgs::period),
      field("answers", &command_handler::ProblemReportOpenArgs::answers),
      field("locale", &command_handler::ProblemReportOpenArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::ProblemReportPreviewArgs> {
  static constexpr std::string_view name = "ProblemReportPreviewArgs";
  static constexpr auto fields = std::make_tuple(
      field("description", &command_handler::ProblemReportPreviewArgs::description));
};

template <>
struct qm::codec::Describe<qm::command_handler::ProblemReportSubmitArgs> {
  static constexpr std::string_view name = "ProblemReportSubmitArgs";
  // The text names are the keys a caller uses, and three of them differ from their members:
  // reportRef, followUpOffered and followUp.
  static constexpr auto fields = std::make_tuple(
      field("description", &command_handler::ProblemReportSubmitArgs::description),
      field("email", &command_handler::ProblemReportSubmitArgs::email),
      field("place", &command_handler::ProblemReportSubmitArgs::place),
      field("period", &command_handler::ProblemReportSubmitArgs::period),
      field("screenshot", &command_handler::ProblemReportSubmitArgs::screenshot),
      field("reportRef", &command_handler::ProblemReportSubmitArgs::report_ref),
      field("followUpOffered", &command_handler::ProblemReportSubmitArgs::follow_up_offered),
      field("followUp", &command_handler::ProblemReportSubmitArgs::follow_up),
      field("locale", &command_handler::ProblemReportSubmitArgs::locale));
};

namespace qm::command_handler {
namespace {

using command_table::LocaleArgs;

constexpr std::string_view kLogTopic = "bug-report";
/// The longest screenshot text (base64) a report carries.
constexpr std::size_t kMaxScreenshotChars = 900000;

std::string shell_text(std::string_view key, const i18n::Locale& locale,
                       const i18n::Placeholders& pairs = {}) {
  return i18n::render_platform_text("shell", key, pairs, locale);
}

/// The words that name the screen a report comes from.
std::string place_text(std::string_view place, const std::optional<std::string>& period,
                       const i18n::Locale& locale) {
  // The named screens are tested before the period, so a period given along with "sessions" has no
  // effect.
  if (place == "engine") return "the engine on " + shell_text("sessions_title", locale);
  if (place == "account") return shell_text("account_title", locale);
  if (place == "sessions") return shell_text("sessions_title", locale);
  // A blank period counts as none and falls through to the home label.
  if (period && !ascii::trim(*period).empty())
    return "the letter for " + period_label::label(*period);
  return shell_text("sidebar_home", locale);
}

// Used both for the sheet's opening words and at the head of the sent description, so the two
// agree for the same place, period and locale.
std::string context_line(std::string_view place, const std::optional<std::string>& period,
                         const i18n::Locale& locale) {
  const std::string screen = place_text(place, period, locale);
  return shell_text("report_context_using", locale, {{"screen", screen}});
}

/// A picture of the window for the report, or why there is none; a failed
/// capture is an answer, never a refusal.
Answer problem_report_screenshot(CommandContext& ctx, const LocaleArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  // What the capture callback and this waiting command share; mu guards both settled and jpeg.
  struct Handover {
    std::mutex mu;
    std::condition_variable cv;
    // Tells a capture that ended with no picture from one that hasn't ended yet, which an empty
    // jpeg alone could not.
    bool settled = false;
    std::optional<std::string> jpeg;
  };
  // Shared ownership because the wait below can give up before the callback runs. The callback's
  // own reference keeps the state alive, where a local variable would be gone.
  auto handover = std::make_shared<Handover>();
  ctx.shell.capture_window([handover](std::optional<std::string> jpeg) {
    std::lock_guard lock(handover->mu);
    handover->jpeg = std::move(jpeg);
    // Set under the same lock as the picture, so a waiter that sees it true also sees the final
    // jpeg.
    handover->settled = true;
    handover->cv.notify_all();
  });
  std::optional<std::string> jpeg;
  {
    std::unique_lock lock(handover->mu);
    // The predicate is tested before sleeping, so a callback that has already run is not missed,
    // and a spurious wake-up goes back to waiting. The thread is held for up to ten seconds; after
    // that jpeg stays empty.
    if (handover->cv.wait_for(lock, std::chrono::seconds(10), [&] { return handover->settled; }))
      jpeg = std::move(handover->jpeg);
  }
  nlohmann::ordered_json out;
  // A timeout, a capture that gave nothing and an empty picture all end here. Each of the three
  // outcomes fills the same keys (state, line, note, jpeg_base64), so the page can read one shape.
  if (!jpeg || jpeg->empty()) {
    app_log::log_line(kLogTopic, "screenshot: capture returned nothing");
    out["state"] = "capture_failed";
    out["line"] = shell_text("report_capture_failed", locale);
    out["note"] = shell_text("report_note", locale);
    out["jpeg_base64"] = nullptr;
    return out;
  }
  std::string text = base64::encode(*jpeg);
  // The limit is on the encoded text, not the picture. Base64 makes 4 characters of every 3 bytes,
  // so 900,000 characters hold a JPEG of 675,000 bytes.
  if (text.size() > kMaxScreenshotChars) {
    // Also the encoded size, in millions of characters: 1,340,000 reads "1.3".
    const std::string mb = fmt::format("{:.1f}", static_cast<double>(text.size()) / 1e6);
    app_log::log_line(kLogTopic, fmt::format("screenshot: too large ({} MB)", mb));
    out["state"] = "too_large";
    out["line"] = shell_text("report_too_large", locale, {{"mb", mb}});
    out["note"] = shell_text("report_note", locale);
    out["jpeg_base64"] = nullptr;
    return out;
  }
  app_log::log_line(kLogTopic, fmt::format("screenshot: attached ({:.1f} MB)", static_cast<double>(text.size()) / 1e6));
  out["state"] = "attached";
  out["line"] = nullptr;
  out["note"] = shell_text("report_note_with_screenshot", locale);
  // Moved out last, because the log line above still needs its size.
  out["jpeg_base64"] = std::move(text);
  return out;
}

Answer problem_report_open(CommandContext& ctx, const ProblemReportOpenArgs& args) {
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  nlohmann::ordered_json out;
  out["context"] = context_line(args.place, args.period, locale);
  out["note"] = shell_text("report_note", locale);
  out["offers_diagnosis"] = args.answers.value_or(false);
  // The marker file's presence in the cache folder decides whether the microphone is offered.
  out["offers_mic"] = !file_text::is_missing(app_folders::cache_dir() / "voice-proven");
  return out;
}

/// The preview's rows: one per field of what is sent, then the version line;
/// a label shown once.
nlohmann::ordered_json preview_items(const nlohmann::json& preview) {
  auto rows = problem_report::field_rows(preview);
  // Added just when there are other rows, so a preview with no fields gives an empty list and not
  // a lone version line.
  if (!rows.empty()) rows.push_back({"Which version you are running, and on what", std::nullopt});
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  std::vector<std::string> seen;
  for (auto& row : rows) {
    // The first row with a label wins; a later one is dropped together with its detail.
    if (std::find(seen.begin(), seen.end(), row.label) != seen.end()) continue;
    seen.push_back(row.label);
    nlohmann::ordered_json item;
    item["what"] = row.label;
    item["detail"] =
        row.detail ? nlohmann::ordered_json(*row.detail) : nlohmann::ordered_json(nullptr);
    items.push_back(std::move(item));
  }
  return items;
}

// Fetches the daemon's preview, puts the typed words in, then makes both the text and the rows
// from that one tree so that they describe the same content.
Answer problem_report_preview(CommandContext& ctx, const ProblemReportPreviewArgs& args) {
  auto answer = daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/bug-report/preview"));
  if (!answer) return fail(answer.error());
  // The request can succeed while the daemon reports a failure inside its answer, so both are
  // checked.
  if (!daemon_link::answered_ok(*answer)) return fail(daemon_link::error_or(*answer, "no preview"));
  auto found = answer->find("preview");
  if (found == answer->end()) return fail(std::string("no preview"));
  // A tree sorted by key, so that the text and the rows list keys in byte order.
  auto preview = codec::parse_json_value(codec::write_ordered_json(*found));
  if (!preview) return fail(preview.error());
  // Setting a key turns a null value into an object but throws on an array, string or number, so
  // those kinds are left as they are.
  if (args.description.has_value() && (preview->is_object() || preview->is_null()))
    (*preview)["description"] = *args.description;
  nlohmann::ordered_json out;
  out["text"] = codec::write_json_value(*preview, codec::JsonStyle::Pretty);
  out["heading"] = "What will be sent";
  out["no_screenshot"] =
      "No picture of the app — this build cannot take one yet, so nothing is attached.";
  out["items"] = preview_items(*preview);
  return out;
}

/// Asks the daemon to start the agent on the problem just reported; the
/// sentence the person reads either way.
std::string follow_up(CommandContext& ctx, const std::string& screen, const std::string& reference,
                      const std::string& description, const i18n::Locale& locale) {
  // By now the report has been delivered, so a failure here comes back as a sentence and doesn't
  // fail the command.
  nlohmann::json body;
  body["screen"] = screen;
  body["follows_report"] = reference;
  body["prompt_preamble"] = description;
  auto answer = daemon_link::read_answer(
      daemon_link::daemon_post(ctx.vault, "/troubleshoot/follow-up", body));
  // Filled by both failing branches; the successful one returns before it is needed.
  std::string reason;
  if (!answer) {
    reason = answer.error().display();
  } else if (daemon_link::answered_ok(*answer)) {
    app_log::log_line(kLogTopic, fmt::format("follow-up for {} started", reference));
    return shell_text("report_follow_up_started", locale);
  } else {
    reason = daemon_link::error_or(*answer, "the helper did not say why");
    app_log::log_line(kLogTopic,
                      fmt::format("follow-up for {} did not start: {}", reference, reason));
  }
  return shell_text("report_follow_up_failed", locale, {{"error", reason}});
}

// Checks the words, builds the body, posts it, and only after the daemon has accepted the report
// considers a follow-up.
Answer problem_report_submit(CommandContext& ctx, const ProblemReportSubmitArgs& args) {
  const std::string description(unicode::trim_white_space(args.description));
  // Nothing but white space is refused before the daemon is contacted.
  if (description.empty())
    return fail(std::string("Say what went wrong, in as few words as you like."));
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  // "home" is none of the named screens, so place_text still picks the period's letter if there is
  // a period.
  const std::string place = args.place.value_or("home");
  const auto period = args.period;
  // Absent and blank both become an empty string, so one empty() test covers the two.
  auto trimmed = [](const std::optional<std::string>& text) {
    return std::string(unicode::trim_white_space(text.value_or("")));
  };
  const std::string email = trimmed(args.email);
  const std::string reference = trimmed(args.report_ref);

  nlohmann::json body;
  // The context line comes first, then a blank line, then the person's words.
  body["description"] = context_line(place, period, locale) + "\n\n" + description;
  if (!reference.empty()) body["report_ref"] = reference;
  if (!email.empty()) body["reporter_email"] = email;
  const auto screenshot = args.screenshot;
  // The limit is applied again because the picture arrives as an argument from the page. Too long
  // a one is dropped without refusing the report; the log line below records whether one went.
  const bool with_screenshot = screenshot && screenshot->size() <= kMaxScreenshotChars;
  if (with_screenshot) body["screenshot_jpeg_base64"] = *screenshot;

  auto answer =
      daemon_link::read_answer(daemon_link::daemon_post(ctx.vault, "/bug-report/submit", body));
  if (!answer) return fail(answer.error());
  if (!daemon_link::answered_ok(*answer)) {
    const std::string reason = daemon_link::error_or(*answer, "the server did not say why");
    app_log::log_line(kLogTopic, fmt::format("refused: {}", reason));
    // Compared in lower case, so a reason containing "Timestamp" matches too. That reason gets
    // advice about the clock, since sending again unchanged would meet the same refusal.
    if (ascii::to_lower(reason).find("timestamp") != std::string::npos)
      return fail(fmt::format(
          "This computer's clock is too far out for the server to accept the report ({}). Set "
          "the time in your system's settings - turn on automatic time - and try again.",
          reason));
    return fail(fmt::format("It did not send: {}", reason));
  }
  // Logs the length and not the words. It counts Unicode scalars, so "é" as a single code point is
  // 1 and not its 2 bytes, and it includes the context line.
  app_log::log_line(
      kLogTopic,
      fmt::format("posted via the daemon ({} chars, screenshot: {})",
                  unicode::scalar_count(body["description"].get<std::string>()), with_screenshot));
  // A missing flag counts as no.
  const bool wants_follow_up = args.follow_up_offered.value_or(false) && args.follow_up.value_or(false);
  nlohmann::ordered_json out;
  // Without a reference there is no report for the follow-up to name, so the person gets the plain
  // thanks. The follow-up receives the description without the context line, because the screen
  // goes in a field of its own.
  out["message"] =
      wants_follow_up && !reference.empty()
          ? follow_up(ctx, place_text(place, period, locale), reference, description, locale)
          : shell_text("report_sent_thanks", locale);
  return out;
}

}  // namespace

std::span<const command_table::Command> problem_report_commands() {
  using namespace command_table;
  // Static so that the span handed out stays valid after the function returns.
  static constexpr Command kCommands[] = {
      command<problem_report_open>("problem_report_open", kBack),
      command<problem_report_screenshot>("problem_report_screenshot", kBack),
      command<problem_report_preview>("problem_report_preview", kBack),
      command<problem_report_submit>("problem_report_submit", kBack),
  };
  return kCommands;
}

}  // namespace qm::command_handler
