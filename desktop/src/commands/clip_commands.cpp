// Speaking an answer and attaching files: a recorded clip filed with the
// daemon for transcription and followed until its words come back, the
// voice model it needs, the microphone's report, and files attached to a
// question card.

#include <cmath>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "commands/command_handler.hpp"
#include "daemon_link/daemon_link.hpp"
#include "decisions/card_frontmatter.hpp"
#include "vault_reads/demo_household.hpp"
#include "daemon_link/progress_follower.hpp"
#include "app/ui_locale.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "vault_reads/vault_reads.hpp"

namespace qm::command_handler {
namespace {

/// The arguments of submit_clip.
struct SubmitClipArgs {
  std::vector<std::uint8_t> bytes;
  std::string mime;
  // Absent counts as false, so submit_clip names the setup question only when the page sends an
  // explicit true.
  std::optional<bool> answers_setup;
};

/// The arguments of clip_transcript.
struct ClipTranscriptArgs {
  std::string file_path;
};

/// The arguments of attach_file.
struct AttachFileArgs {
  std::string card;
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> locale;
};

/// The arguments of mic_probe_report.
struct MicProbeReportArgs {
  std::string report;
};

/// The arguments of microphone_report.
struct MicrophoneReportArgs {
  // An absent count and a count of zero lead to different answers in microphone_report: when the
  // machine has a capture device, zero gives "Unexplained" and absent gives "Undetermined".
  std::optional<std::uint64_t> webview_inputs;
  std::optional<std::string> getusermedia_error;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::SubmitClipArgs> {
  static constexpr std::string_view name = "SubmitClipArgs";
  // The strings are the argument names in the page's JSON and may differ from the member names, as
  // answersSetup does from answers_setup; renaming one breaks the calls that send it.
  static constexpr auto fields = std::make_tuple(
      field("bytes", &command_handler::SubmitClipArgs::bytes),
      field("mime", &command_handler::SubmitClipArgs::mime),
      field("answersSetup", &command_handler::SubmitClipArgs::answers_setup));
};

template <>
struct qm::codec::Describe<qm::command_handler::ClipTranscriptArgs> {
  static constexpr std::string_view name = "ClipTranscriptArgs";
  static constexpr auto fields = std::make_tuple(
      field("filePath", &command_handler::ClipTranscriptArgs::file_path));
};

template <>
struct qm::codec::Describe<qm::command_handler::AttachFileArgs> {
  static constexpr std::string_view name = "AttachFileArgs";
  static constexpr auto fields = std::make_tuple(
      field("card", &command_handler::AttachFileArgs::card),
      field("name", &command_handler::AttachFileArgs::name),
      field("bytes", &command_handler::AttachFileArgs::bytes),
      field("locale", &command_handler::AttachFileArgs::locale));
};

template <>
struct qm::codec::Describe<qm::command_handler::MicProbeReportArgs> {
  static constexpr std::string_view name = "MicProbeReportArgs";
  static constexpr auto fields = std::make_tuple(
      field("report", &command_handler::MicProbeReportArgs::report));
};

template <>
struct qm::codec::Describe<qm::command_handler::MicrophoneReportArgs> {
  static constexpr std::string_view name = "MicrophoneReportArgs";
  static constexpr auto fields = std::make_tuple(
      field("webviewInputs", &command_handler::MicrophoneReportArgs::webview_inputs),
      field("getusermediaError", &command_handler::MicrophoneReportArgs::getusermedia_error));
};

namespace qm::command_handler {
namespace fs = std::filesystem;
namespace {

using command_table::NoArgs;

// Applies to the one post that hands the clip to the daemon; the words themselves are fetched
// later through clip_transcript.
constexpr std::chrono::seconds kClipLimit{120};
/// A file of up to 25 MiB may take a while to reach the daemon.
constexpr std::chrono::seconds kAttachmentLimit{120};

// Copies by range, so zero bytes inside a recording or an attachment survive and the length stays
// the same.
std::string bytes_of(const std::vector<std::uint8_t>& list) { return std::string(list.begin(), list.end()); }

/// The file extension a recorder's type is filed under; none for a type
/// this build does not file.
std::optional<std::string> clip_extension(std::string_view mime) {
  // Parameters after the semicolon are dropped before trimming and lowercasing, so "Audio/WebM;
  // codecs=opus" becomes "audio/webm" and is filed as webm. Without a semicolon, find gives npos
  // and substr takes the whole text.
  const std::string type = ascii::to_lower(ascii::trim(mime.substr(0, mime.find(';'))));
  if (type == "audio/webm" || type == "video/webm") return "webm";
  if (type == "audio/mp4" || type == "audio/m4a" || type == "audio/x-m4a") return "m4a";
  if (type == "audio/wav" || type == "audio/wave" || type == "audio/x-wav") return "wav";
  if (type == "audio/ogg" || type == "audio/opus") return "ogg";
  if (type == "audio/mpeg") return "mp3";
  return std::nullopt;
}

// Settles as soon as the daemon has answered the post, without waiting for the words. The returned
// file_path is what clip_transcript takes to look for them.
Answer submit_clip(CommandContext& ctx, const SubmitClipArgs& args) {
  ctx.shell.follow_progress();
  const std::string bytes = bytes_of(args.bytes);
  if (bytes.empty()) return fail(std::string("nothing was recorded"));
  const std::string mime = args.mime;
  const auto ext = clip_extension(mime);
  // An unknown type is refused before anything is sent. The refusal quotes the type as the page
  // sent it, parameters included, and a blank one is called "an unnamed format".
  if (!ext) {
    const bool unnamed = ascii::trim(mime).empty();
    return fail(fmt::format(
        "This machine's recorder produced {}, which I don't know how to file. The clip is kept — "
        "nothing has been thrown away.",
        unnamed ? std::string("an unnamed format") : mime));
  }
  std::vector<std::pair<std::string, std::string>> query = {{"ext", *ext}};
  // The extra parameter ties the clip to the setup question by its path; without it the clip is
  // filed with its extension alone.
  if (args.answers_setup.value_or(false))
    query.emplace_back("answers",
                       unicode::path_to_utf8_lossy(vault_reads::setup_question_path(ctx.vault)));
  auto answer = daemon_link::read_answer(daemon_link::daemon_post_bytes(
      ctx.vault, "/transcriptions/record", query, bytes, "application/octet-stream", kClipLimit));
  if (!answer) return fail(answer.error());
  nlohmann::ordered_json out;
  // A reply in which the daemon declines is still an answer here, with ok false; only a failure
  // from read_answer becomes a refusal.
  out["ok"] = daemon_link::answered_ok(*answer);
  auto path = answer->is_object() ? answer->find("file_path") : answer->end();
  // Stays null unless the reply is an object with a string under file_path, so the page gets
  // either a string or null.
  out["file_path"] =
      answer->is_object() && path != answer->end() && path->is_string() ? *path : nullptr;
  out["ext"] = *ext;
  return out;
}

/// Speech has once come back with words on this computer.
fs::path voice_proven_marker() {
  // Lives in the cache folder, so clearing that folder removes the mark and the next transcript
  // with words writes it again.
  return app_folders::cache_dir() / "voice-proven";
}

// Reads the file afresh on each call, so the page can ask repeatedly until transcript is no longer
// null. The file decides whether the words are there; the progress stream only fills in percent
// and stage while they are not. The same five-part purpose is kept in both answers: audio_status,
// transcript, progress_percent and stage are present either way.
Answer clip_transcript(CommandContext& ctx, const ClipTranscriptArgs& args) {
  ctx.shell.follow_progress();
  const std::string file_path = args.file_path;
  auto text = file_text::read_all(file_path);
  if (!text) return fail(text.error().message());
  std::string status;
  for (std::string_view line : card_frontmatter::lines(*text)) {
    if (line.starts_with("audio_status:")) {
      // 13 is the length of "audio_status:", so "audio_status: done" gives "done". The first such
      // line wins, and a file without one leaves the status empty.
      status = std::string(ascii::trim(line.substr(13)));
      break;
    }
  }
  nlohmann::ordered_json out;
  out["audio_status"] = status;
  const auto heading = text->find("## Transcription");
  // Both the status and the heading are required, so text under the heading is not handed out
  // while the status is anything but "done".
  if (status == "done" && heading != std::string::npos) {
    // 16 is the length of "## Transcription"; everything after it to the end of the file counts as
    // the transcript. If only blanks remain, the call falls through to the progress answer with a
    // null transcript.
    const std::string words(ascii::trim(std::string_view(*text).substr(heading + 16)));
    if (!words.empty()) {
      const fs::path marker = voice_proven_marker();
      // Written only while missing, so later transcripts leave it alone. A failure is logged and
      // goes no further, because the words must reach the page regardless.
      if (file_text::is_missing(marker)) {
        std::error_code ec;
        fs::create_directories(marker.parent_path(), ec);
        if (auto written = atomic_write::write_file_atomic(marker, "proven\n"); !written)
          app_log::log_line("voice", fmt::format("could not write {}: {}", marker.string(),
                                                 written.error().display()));
      }
      out["transcript"] = words;
      out["progress_percent"] = nullptr;
      out["stage"] = nullptr;
      return out;
    }
  }
  out["transcript"] = nullptr;
  // Progress is looked up under the path the page passed, and it is the follow_progress call above
  // that gets the stream followed.
  const auto live = progress_follower::live_progress().find(file_path);
  // JSON has no form for NaN or infinity, so a percentage that is not finite is answered as null,
  // just like a missing one.
  out["progress_percent"] = live && live->progress_percent && std::isfinite(*live->progress_percent)
                                ? nlohmann::ordered_json(*live->progress_percent)
                                : nlohmann::ordered_json(nullptr);
  out["stage"] = live && live->detail ? nlohmann::ordered_json(*live->detail)
                                      : nlohmann::ordered_json(nullptr);
  return out;
}

// Only a failed post becomes a refusal; the daemon's reply is passed on as it came. How far the
// download has got is read through voice_model_status.
Answer voice_model_prefetch(CommandContext& ctx, const NoArgs&) {
  auto reply =
      daemon_link::daemon_post(ctx.vault, "/models/whisper/prefetch", nlohmann::json::object());
  if (!reply) return fail(reply.error());
  return *reply;
}

std::string gigabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
}

Answer voice_model_status(CommandContext& ctx, const NoArgs&) {
  // These defaults are also the whole answer when the daemon cannot be reached or its reply lacks
  // a boolean ready. The call never refuses; null byte counts tell the page that the state is
  // unknown rather than zero.
  nlohmann::ordered_json out{{"ready", false},
                             {"working", false},
                             {"bytes_present", nullptr},
                             {"bytes_expected", nullptr},
                             {"line", nullptr}};
  auto answer =
      daemon_link::read_answer(daemon_link::daemon_get(ctx.vault, "/models/whisper/status"));
  if (!answer || !answer->is_object() || !answer->contains("ready") ||
      !(*answer)["ready"].is_boolean())
    return out;
  auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = answer->find(key);
    // A missing, negative, fractional or textual count is treated as not given.
    if (it == answer->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  // A count that was not given becomes zero, which selects the "not downloaded yet" line below
  // unless ready is true.
  const std::uint64_t present = count("bytes_present").value_or(0);
  const auto expected = count("bytes_expected");
  out["bytes_present"] = present;
  out["bytes_expected"] =
      expected ? nlohmann::ordered_json(*expected) : nlohmann::ordered_json(nullptr);
  if ((*answer)["ready"].get<bool>()) {
    out["ready"] = true;
  } else if (present == 0) {
    out["line"] =
        "Speech needs a voice model, about 1.6 GB, which has not been downloaded yet. Reach for the "
        "microphone and I'll fetch it.";
  } else {
    // Working is inferred from bytes being present while the model is not ready. With 400000000 of
    // 1600000000 the line reads "0.4 GB of 1.6 GB"; without an expected size it says "so far".
    out["working"] = true;
    out["line"] = expected
                      ? fmt::format("Downloading the voice model — {} of {}.", gigabytes(present),
                                    gigabytes(*expected))
                      : fmt::format("Downloading the voice model — {} so far.", gigabytes(present));
  }
  return out;
}

/// A file attached to a question card, saved by the daemon beside the card.
/// The daemon is given the name as the page sent it; the refusals and the
/// answer name the file alone, without the folders a dropped file's name
/// may carry.
Answer attach_file(CommandContext& ctx, const AttachFileArgs& args) {
  const std::string card = args.card;
  const std::string name = args.name;
  // Stands before the other checks, so a demo vault gets this refusal whatever the file's size or
  // name.
  QM_TRY(demo_household::refuse_in_demo(ctx.vault, "attach_file"));
  // Cuts at the last separator of either kind, so both "docs/bill.pdf" and "docs\bill.pdf" are
  // shown as "bill.pdf".
  const auto cut = name.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  const std::string bytes = bytes_of(args.bytes);
  const auto locale = ui_locale::choose(ctx.vault, args.locale);
  if (bytes.empty())
    return fail(i18n::render_text("app", "attach_empty", {{"name", base}}, locale));
  // A file of exactly 26214400 bytes still passes. The message divides by 1048576 and so names the
  // limit as 25.
  if (bytes.size() > kMaxAttachmentBytes)
    return fail(i18n::render_text(
        "app", "attach_too_large",
        {{"name", base}, {"limit", std::to_string(kMaxAttachmentBytes / (1024 * 1024))}}, locale));
  const std::size_t size = bytes.size();
  auto answer = daemon_link::read_answer(daemon_link::daemon_post_bytes(
      ctx.vault, "/questions/attachment", {{"card", card}, {"name", name}}, bytes, "application/octet-stream",
      kAttachmentLimit));
  if (!answer) return fail(answer.error());
  // The daemon can answer and still decline; its own error text is then preferred, with the fixed
  // sentence as the fallback.
  if (!daemon_link::answered_ok(*answer))
    return fail(daemon_link::error_or(*answer, "the file was not saved"));
  app_log::log_line("attachment", fmt::format("{}: attached {} bytes", card, size));
  nlohmann::ordered_json out;
  auto path = answer->find("path");
  out["path"] = path != answer->end() ? *path : nullptr;
  out["name"] = base;
  return out;
}

Answer mic_probe_enabled(CommandContext&, const NoArgs&) {
  // Read on each call, and only the exact value "1" turns the probe on; unset, empty or "true" all
  // answer false.
  const char* probe = std::getenv("TALLYHAND_MIC_PROBE");
  return probe != nullptr && std::string_view(probe) == "1";
}

// Stores the page's text unparsed, each report replacing the one before. A folder that could not
// be created is not reported by itself, but shows up as the failed write that follows.
Answer mic_probe_report(CommandContext&, const MicProbeReportArgs& args) {
  std::error_code ec;
  fs::create_directories(app_folders::logs_dir(), ec);
  auto written =
      atomic_write::write_file_atomic(app_folders::logs_dir() / "mic-probe.json", args.report);
  if (!written) return fail(written.error().display());
  return nullptr;
}

/// What stands between the page and a microphone. This build reads no
/// system consent; the capture devices it can see are the sound cards.
Answer microphone_report(CommandContext&, const MicrophoneReportArgs& args) {
  std::size_t cards = 0;
  std::error_code ec;
  // ALSA names capture nodes like pcmC0D0c and playback nodes like pcmC0D0p, so the final "c"
  // picks out inputs. The count is of capture devices, not cards: one card with two inputs counts
  // twice. If the folder cannot be opened the count stays zero.
  for (fs::directory_iterator it("/dev/snd", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("pcmC") &&
        it->path().filename().string().ends_with("c"))
      ++cards;
  const auto inputs = args.webview_inputs;
  const auto error = args.getusermedia_error;
  nlohmann::ordered_json out;
  out["capture_endpoints"] = cards;
  std::string gate;
  std::string message;
  bool retry = true;
  // Tested first because a refusal by the window explains the failure whatever the device counts
  // say.
  if (error && *error == "NotAllowedError") {
    gate = "RefusedInWindow";
    message = "The microphone was refused for this window.";
  } else if (cards == 0 && (!inputs || *inputs == 0)) {
    // Needs both views to agree, with an absent page count taken as none. No devices here but one
    // input in the page goes on to "Undetermined". This is the only case that tells the page not
    // to retry.
    gate = "NoDevice";
    message = "This machine has no microphone.";
    retry = false;
  } else if (inputs && *inputs == 0) {
    // At least one capture device exists here, since the branch above took every zero count that
    // came with zero inputs.
    gate = "Unexplained";
    message =
        "A microphone is present and every setting I can read allows it, but none reached this window. I don't "
        "know what is blocking it.";
  } else {
    // Reached when the page sees inputs, or sent no count while a device exists. Errors other than
    // NotAllowedError do not influence the choice.
    gate = "Undetermined";
    message = "I could not work out whether the microphone is available.";
  }
  out["gate"] = gate;
  out["message"] = message;
  out["worth_retrying"] = retry;
  out["notes"] = nlohmann::ordered_json::array();
  return out;
}

}  // namespace

std::span<const command_table::Command> clip_commands() {
  using namespace command_table;
  // Static because the returned span points into this array. Commands that talk to the daemon or
  // read a transcript run in the background; the microphone ones are short and local and settle on
  // the calling thread.
  static constexpr Command kCommands[] = {
      command<submit_clip>("submit_clip", kBack),
      command<clip_transcript>("clip_transcript", kBack),
      command<voice_model_prefetch>("voice_model_prefetch", kBack),
      command<voice_model_status>("voice_model_status", kBack),
      command<attach_file>("attach_file", kBack),
      command<mic_probe_enabled>("mic_probe_enabled", kNow),
      command<mic_probe_report>("mic_probe_report", kNow),
      command<microphone_report>("microphone_report", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
