// Rules of the first-run and processing screens that need no catalog: how old
// something is, a typed answer merged with a transcript, what to do while a
// clip is read back, a stalled voice-model download, and the year strip with
// the vault's years.

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "commands/command_handler.hpp"
#include "map_drawing/radar.hpp"
#include "registry/read_only.hpp"
#include "app/ui_locale.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of relative_age.
struct RelativeAgeArgs {
  // An age in seconds. It may be negative, for a moment that lies ahead, and then reads as 0
  // seconds.
  std::int64_t secs;
};

/// The arguments of merged_answer.
struct MergedAnswerArgs {
  // No value counts the same as an empty string: nothing was typed.
  std::optional<std::string> existing;
  std::string transcript;
};

/// The arguments of clip_wait_verdict.
struct ClipWaitVerdictArgs {
  std::string status;
  // Compared with 40 and 2700 while the status is still "pending" or "processing"; other statuses
  // ignore it.
  std::uint64_t elapsed_secs;
  bool transcript_present;
};

/// The arguments of voice_model_stalled.
struct VoiceModelStalledArgs {
  // Sizes in bytes, oldest first; the last entry is the latest reading.
  std::vector<std::uint64_t> samples;
};

/// The arguments of screen_year_applies.
struct ScreenYearAppliesArgs {
  std::string target;
  std::string title;
};

/// The arguments of screen_year_next.
struct ScreenYearNextArgs {
  // The order of this list is the order of play, and each year should occur once, since a lookup
  // stops at the first match.
  std::vector<std::uint64_t> years;
  std::optional<std::uint64_t> current;
};

}  // namespace
}  // namespace qm::command_handler

// The specialisations stand outside qm::command_handler because a template may only be specialised
// in a namespace that encloses it. They must also come before the command table at the end of the
// file, which uses the argument types.
template <>
struct qm::codec::Describe<qm::command_handler::RelativeAgeArgs> {
  static constexpr std::string_view name = "RelativeAgeArgs";
  static constexpr auto fields = std::make_tuple(
      field("secs", &command_handler::RelativeAgeArgs::secs));
};

template <>
struct qm::codec::Describe<qm::command_handler::MergedAnswerArgs> {
  static constexpr std::string_view name = "MergedAnswerArgs";
  static constexpr auto fields = std::make_tuple(
      field("existing", &command_handler::MergedAnswerArgs::existing),
      field("transcript", &command_handler::MergedAnswerArgs::transcript));
};

template <>
struct qm::codec::Describe<qm::command_handler::ClipWaitVerdictArgs> {
  static constexpr std::string_view name = "ClipWaitVerdictArgs";
  // The quoted names are the keys of the incoming arguments and need not match the members:
  // elapsedSecs fills elapsed_secs. Renaming a member is a local change, but renaming a key breaks
  // the callers.
  static constexpr auto fields = std::make_tuple(
      field("status", &command_handler::ClipWaitVerdictArgs::status),
      field("elapsedSecs", &command_handler::ClipWaitVerdictArgs::elapsed_secs),
      field("transcriptPresent", &command_handler::ClipWaitVerdictArgs::transcript_present));
};

template <>
struct qm::codec::Describe<qm::command_handler::VoiceModelStalledArgs> {
  static constexpr std::string_view name = "VoiceModelStalledArgs";
  static constexpr auto fields = std::make_tuple(
      field("samples", &command_handler::VoiceModelStalledArgs::samples));
};

template <>
struct qm::codec::Describe<qm::command_handler::ScreenYearAppliesArgs> {
  static constexpr std::string_view name = "ScreenYearAppliesArgs";
  static constexpr auto fields = std::make_tuple(
      field("target", &command_handler::ScreenYearAppliesArgs::target),
      field("title", &command_handler::ScreenYearAppliesArgs::title));
};

template <>
struct qm::codec::Describe<qm::command_handler::ScreenYearNextArgs> {
  static constexpr std::string_view name = "ScreenYearNextArgs";
  static constexpr auto fields = std::make_tuple(
      field("years", &command_handler::ScreenYearNextArgs::years),
      field("current", &command_handler::ScreenYearNextArgs::current));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {

using command_table::NoArgs;

// Picks the largest unit that fits and cuts the rest off by integer division: 7200 is above 3599
// but within 86399, so it gives 7200 / 3600 = 2 and "hour". The unit stays singular whatever the
// number, so plurals are left to the caller.
Answer relative_age(CommandContext&, const RelativeAgeArgs& args) {
  const std::int64_t secs = args.secs;
  struct Unit {
    std::int64_t up_to;
    std::int64_t size;
    std::string_view name;
  };
  // The rows must stay in ascending order, since the first one whose inclusive up_to holds the age
  // wins. Each up_to is one second short of the next unit's size, so 604799 is still 6 days and
  // 604800 becomes 1 week.
  constexpr Unit kUnits[] = {{59, 1, "second"},          {3599, 60, "minute"},      {86399, 3600, "hour"},
                             {604799, 86400, "day"},     {2629745, 604800, "week"}, {31556951, 2629746, "month"}};
  nlohmann::ordered_json out;
  if (secs <= 59) {
    out["n"] = std::max<std::int64_t>(secs, 0);
    out["unit"] = "second";
    return out;
  }
  for (const auto& u : kUnits) {
    if (secs <= u.up_to) {
      out["n"] = secs / u.size;
      out["unit"] = u.name;
      return out;
    }
  }
  // Twelve months of 2629746 seconds make exactly this year of 31556952, so the month row ends at
  // 11 and the next second is 1 year.
  out["n"] = secs / 31556952;
  out["unit"] = "year";
  return out;
}

// Both texts are trimmed before the tests, so an answer of blanks counts as empty and leaves no
// stray gap. Typed words come first, then a blank line, then the transcript; with both empty the
// result is an empty string.
Answer merged_answer(CommandContext&, const MergedAnswerArgs& args) {
  const std::string typed(ascii::trim(args.existing.value_or("")));
  const std::string transcript(ascii::trim(args.transcript));
  if (typed.empty()) return transcript;
  if (transcript.empty()) return typed;
  return typed + "\n\n" + transcript;
}

// Tests run from the strongest evidence down: a transcript that is present wins over any status
// and any waiting time. "keep" means go on asking, while "stop" ends the wait with a line to show.
Answer clip_wait_verdict(CommandContext&, const ClipWaitVerdictArgs& args) {
  const std::string status = args.status;
  const std::uint64_t elapsed = args.elapsed_secs;
  auto verdict = [](std::string_view action, std::string line) {
    nlohmann::ordered_json out;
    out["action"] = action;
    out["line"] = std::move(line);
    return out;
  };
  if (args.transcript_present) return verdict("show", "");
  if (status == "done") return verdict("stop", "I didn't catch any words in that. The clip is kept.");
  if (status == "failed") return verdict("stop", "I could not read that one back. The clip is kept.");
  if (status == "cancelled") return verdict("stop", "That transcription was cancelled. The clip is kept.");
  if (status == "pending" || status == "processing") {
    // The bounds are exclusive: 39 seconds still gets the short line, 40 up to and including 2700
    // the longer one, and 2701 ends the watching.
    if (elapsed > 2700)
      return verdict("stop", "It is still filed and still queued, but I have stopped watching. The clip is kept.");
    if (elapsed < 40) return verdict("keep", "Reading it back…");
    return verdict("keep", "Reading it back — on this machine that can take a few minutes.");
  }
  // An unknown status ends the wait instead of prolonging it, and is quoted in the line; an empty
  // one is named "no status" so that the brackets are not left empty.
  return verdict("stop", fmt::format("The transcript came back in a state I don't recognise ({}). The clip is kept.",
                                     status.empty() ? "no status" : status));
}

// A download counts as stalled when its last four samples are equal and not zero. With 5, 7, 7, 7,
// 7 the loop compares indexes 1 to 4 and finds a stall; with 5, 7, 7, 7 the leading 5 prevents it.
Answer voice_model_stalled(CommandContext&, const VoiceModelStalledArgs& args) {
  const auto& samples = args.samples;
  nlohmann::ordered_json out;
  const std::size_t n = samples.size();
  bool stalled = n >= 4;
  for (std::size_t i = n >= 4 ? n - 4 : 0; stalled && i < n; ++i)
    stalled = samples[i] == samples[n - 1];
  // A download still at zero has not begun, so it is not called stopped. The check on stalled
  // comes first because samples[n - 1] would be out of range for an empty list.
  stalled = stalled && samples[n - 1] != 0;
  out["stalled"] = stalled;
  if (stalled) {
    // Decimal gigabytes, so 1540000000 bytes are shown as 1.5 GB.
    const double gb = static_cast<double>(samples[n - 1]) / 1e9;
    out["line"] = fmt::format(
        "The voice model download has stopped at {:.1f} GB and is not moving. Reach for the microphone again to "
        "pick it up where it left off.",
        gb);
  } else {
    out["line"] = nullptr;
  }
  return out;
}

// The two flags are independent: "processing" still shows the strip but says that it does not
// filter there, while "lifeMap" hides the strip although the year applies. A target not listed
// here gets both.
Answer screen_year_applies(CommandContext&, const ScreenYearAppliesArgs& args) {
  const std::string target = args.target;
  const bool applies = target != "processing" && target != "integrations";
  nlohmann::ordered_json out;
  out["applies"] = applies;
  out["shown"] = target != "lifeBook" && target != "lifeMap" && target != "story";
  out["line"] = applies ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json("Doesn't filter " + args.title);
  return out;
}

// One step of year playback. For 2019, 2021, 2022 the answers run from no year to 2019, 2021, 2022
// and then null, which ends the round; feeding null back in starts it again.
Answer screen_year_next(CommandContext&, const ScreenYearNextArgs& args) {
  const auto& years = args.years;
  const auto& current = args.current;
  // With fewer than two years there is nothing to play, so the current choice comes back
  // unchanged, even if it is not in the list.
  if (years.size() < 2) return current ? nlohmann::ordered_json(*current) : nlohmann::ordered_json(nullptr);
  if (!current) return nlohmann::ordered_json(years.front());
  for (std::size_t i = 0; i < years.size(); ++i) {
    if (years[i] != *current) continue;
    if (i + 1 == years.size()) return nullptr;
    return nlohmann::ordered_json(years[i + 1]);
  }
  // The current year is no longer in the list, so playback starts over at its first year.
  return nlohmann::ordered_json(years.front());
}


/// The reading line: what the archive still works through, one line a kind.
Answer qm_reading(CommandContext& ctx, const NoArgs&) {
  nlohmann::ordered_json out;
  auto index = QM_TRY(vault_reads::open_index(ctx.vault));
  // Without an index the answer has an empty "parts" and no "title", so a reader must not count on
  // the title.
  if (!index) {
    out["parts"] = nlohmann::ordered_json::array();
    return out;
  }
  const auto counts = QM_TRY(registry::pending_counts(*index));
  const auto locale = ui_locale::choose(ctx.vault, std::nullopt);
  // A key without a text is shown as the key itself, so a missing translation does not fail the
  // command.
  auto word = [&](std::string_view key) { return std::string(i18n::text("app", key, locale).value_or(key)); };
  out["title"] = word("reading_title");
  out["parts"] = nlohmann::ordered_json::array();
  const std::pair<std::string_view, std::int64_t> kinds[] = {
      {"reading_photos", counts.photos}, {"reading_memos", counts.voice_memos}, {"reading_videos", counts.videos}};
  for (const auto& [key, n] : kinds) {
    const std::string digits = std::to_string(n);
    // Kinds with nothing pending are left out; when all are done, "parts" is empty but the title
    // is still there.
    if (n > 0) out["parts"].push_back(i18n::fill_placeholders(word(key), {{"count", digits}}));
  }
  return out;
}

/// The year strip's words and the vault's years with their item counts,
/// oldest first; no years while the vault has no index.
Answer screen_years(CommandContext& ctx, const NoArgs&) {
  nlohmann::ordered_json copy;
  copy["all"] = "All";
  copy["all_help"] = "Clear the year filter (show all years)";
  copy["strip_help"] = "Filter every view by year";
  copy["play_help"] = "Play through years";
  copy["pause_help"] = "Pause year playback";
  copy["play_step_ms"] = 1200;
  copy["doesnt_filter_help"] =
      "The year cursor only affects views with year-scoped data — Home, Draft, Transcribe, People, Timeline, and "
      "Sources.";
  copy["all_time"] = "All time";
  nlohmann::ordered_json out;
  // The words go in before the index is opened, so the strip has its labels even while there are
  // no years.
  out["copy"] = std::move(copy);
  out["years"] = nlohmann::ordered_json::array();
  auto index = QM_TRY(vault_reads::open_index(ctx.vault));
  if (!index) return out;
  for (const auto& y : QM_TRY(registry::item_years(*index))) {
    nlohmann::ordered_json row;
    row["year"] = y.year;
    row["count"] = y.count;
    // The count is known to be positive before it is cast to unsigned; otherwise the help is the
    // bare year.
    row["help"] = y.count > 0 ? fmt::format("{}: {} items", y.year, radar::group_thousands(static_cast<std::uint64_t>(y.count))) : std::to_string(y.year);
    out["years"].push_back(std::move(row));
  }
  return out;
}

}  // namespace

// The array is static because the returned span only points at it and must stay valid after the
// call.
std::span<const command_table::Command> screen_rule_commands() {
  using namespace command_table;
  static constexpr Command kCommands[] = {
      command<relative_age>("relative_age", kNow),
      command<merged_answer>("merged_answer", kNow),
      command<clip_wait_verdict>("clip_wait_verdict", kNow),
      command<voice_model_stalled>("voice_model_stalled", kNow),
      command<screen_year_applies>("screen_year_applies", kNow),
      command<screen_year_next>("screen_year_next", kNow),
      command<screen_years>("screen_years", kNow),
      command<qm_reading>("qm_reading", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
