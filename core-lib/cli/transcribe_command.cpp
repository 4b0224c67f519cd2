/*
 * Transcribes a recording in one of two ways: through the daemon, which imports the file and
 * leaves the transcript in its note, or in this process with a speech engine and no import. The
 * daemon path opens the progress stream before importing, feeds its chunks to a ProgressFollower
 * until the note's transcription ends, and then reads the text back from the note. The stream only
 * tells when to read; it does not carry the transcript. Results go to the output stream or file,
 * progress and remarks to the error stream.
 */
#include "cli/transcribe_command.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/transcription_tasks.hpp"
#include "integrations/speech_engine.hpp"
#include "integrations/speech_engine_transcribe.hpp"
#include "integrations/speech_model_files.hpp"
#include "records/transcription_records.hpp"
#include "services/media/transcription_stats.hpp"
#include "utils/atomic_write.hpp"
#include "utils/blocking.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::transcribe_command {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// A temporary daemon started for this command stops after this idle time.
constexpr std::uint64_t kTemporaryDaemonIdleSecs = 30;
/// After "done", the note is read at most this often, this far apart.
constexpr int kReadBackAttempts = 10;
constexpr auto kReadBackPause = 200ms;
/// How long one wait for the next piece of the progress stream lasts; a
/// silent stream is simply waited for again.
constexpr auto kStreamWait = 1s;

/// The asset note of an import, read for its transcript or its error.
struct NoteReading {
  std::optional<std::string> transcript;  // untrimmed; none when missing or blank
  std::optional<std::string> error;
};

// A note that cannot be read or parsed gives an empty reading, the same as one without a
// transcript or error. Callers therefore cannot tell these cases apart and report only that the
// text is missing.
NoteReading read_note(const std::string& note_path) {
  auto parsed = blocking::await_blocking_task([&]() -> Result<AssetFrontmatter> {
    auto text = file_text::read_all(fs::path(note_path));
    if (!text) return fail(Error("Failed to read the asset note", text.error()));
    return frontmatter::parse_asset_note(*text);
  });
  if (!parsed) return {};
  NoteReading reading;
  if (parsed->transcription && !unicode::trim_white_space(*parsed->transcription).empty())
    reading.transcript = parsed->transcription;
  reading.error = parsed->transcription_error;
  return reading;
}

/// Writes a whole text to the output file, replacing what was there.
Status write_output(const fs::path& output, const std::string& text) {
  return with_context(atomic_write::write_file_atomic(output, text), "Failed to write output file");
}

// Adds one newline to the transcript in both cases. The confirmation goes to the error stream, so
// the output stream stays empty when a file is written.
Status deliver_transcript(const std::string& transcript, const std::optional<fs::path>& output,
                          std::ostream& out, std::ostream& err) {
  if (!output) {
    out << transcript << "\n" << std::flush;
    return {};
  }
  QM_TRY(write_output(*output, transcript + "\n"));
  err << fmt::format("Saved transcript to: {}\n", output->string()) << std::flush;
  return {};
}

/// Follows the progress stream until the note's transcription ends.
Result<ProgressFollower::State> follow_progress(http_client::BodyStream& stream,
                                                const std::string& note_path, std::ostream& err) {
  // One follower serves the whole stream, because it keeps unfinished events and the last
  // percentages shown from one chunk to the next.
  ProgressFollower follower(note_path);
  // There is no overall time limit: only a final state, a read failure or the end of the stream
  // leaves this loop.
  while (true) {
    auto piece = stream.next(kStreamWait);
    switch (piece.kind) {
      case http_client::BodyPiece::Kind::TimedOut:
        continue;
      case http_client::BodyPiece::Kind::Failed:
        return fail(Error(piece.data)
                        .context("SSE read error")
                        .context("Failed while streaming transcription progress"));
      case http_client::BodyPiece::Kind::End:
        // Ends a progress line that may still be open, since percentages are redrawn in place
        // without a newline.
        err << "\n" << std::flush;
        return fail(
            "Lost connection to the daemon before transcription finished. The asset was imported ({}); it will be picked up again on the next daemon run.",
            note_path);
      case http_client::BodyPiece::Kind::Chunk:
        if (auto state = follower.take(piece.data, err);
            state != ProgressFollower::State::Following)
          return state;
    }
  }
}

/// The language the engine gets: none lets it detect the language.
std::optional<std::string> engine_language(const std::string& language) {
  if (language == kAutoLanguage) return std::nullopt;
  return language;
}

}  // namespace

// Chunks may be cut anywhere, so bytes are collected until a blank line closes an event. After
// "data: a\n\nda" one event is handled and "da" waits for the next call. A final state returns at
// once and leaves later events in the buffer.
ProgressFollower::State ProgressFollower::take(std::string_view chunk, std::ostream& err) {
  buffer_.append(chunk);
  std::size_t end;
  while ((end = buffer_.find("\n\n")) != std::string::npos) {
    std::string block = buffer_.substr(0, end + 2);
    // Removed before it is handled, so an early return cannot leave the same event to be handled
    // twice.
    buffer_.erase(0, end + 2);
    if (auto state = handle_block(block, err); state != State::Following) return state;
  }
  return State::Following;
}

// Handles one complete event and answers whether the wait is over. Broken JSON, unknown events and
// progress of other files all answer Following, so that nothing unrelated can end the wait.
ProgressFollower::State ProgressFollower::handle_block(std::string_view raw, std::ostream& err) {
  // Done on the whole block and not on each chunk, because a chunk border may split a multi-byte
  // character.
  std::string block = unicode::to_utf8_lossy(raw);
  std::string data;
  std::string_view rest = block;
  while (!rest.empty()) {
    auto newline = rest.find('\n');
    // Without a further newline the count is npos, so the line takes all that remains and the next
    // step empties the rest, which ends the loop.
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    // Only the leading white space goes.
    auto trimmed = unicode::trim_white_space(line);
    // The trimmed view lies inside the line, so the distance between their starts is the leading
    // white space: for "  {} " it is 2, and "{} " is appended with its trailing space.
    if (!trimmed.empty())
      data.append(line.substr(static_cast<std::size_t>(trimmed.data() - line.data())));
  }
  if (data.empty()) return State::Following;
  auto value = codec::parse_json_value(data);
  if (!value || !value->is_object()) return State::Following;
  auto event = value->find("event");
  auto payload = value->find("payload");
  if (event == value->end() || !event->is_string() || payload == value->end())
    return State::Following;
  if (event->get<std::string>() == "model-download-progress") {
    show_download(*payload, err);
    return State::Following;
  }
  if (event->get<std::string>() != "asset-status-updated") return State::Following;
  auto progress = codec::from_value<transcription_records::AssetProgress>(*payload);
  // The paths are compared as exact text, so file_path_ must be spelled just as the daemon reports
  // it.
  if (!progress || progress->file_path != file_path_) return State::Following;

  // Redraws only after a move of at least one point in either direction: with 40 shown, 40.6 stays
  // silent and 41.2 is drawn. The detail text is used only when the event has no percentage.
  if (progress->progress_percent) {
    float percent = *progress->progress_percent;
    if (std::fabs(percent - last_shown_percent_) >= 1.0f) {
      last_shown_percent_ = percent;
      err << fmt::format("\r  transcribing… {:>3.0f}%", percent) << std::flush;
    }
  } else if (progress->detail) {
    std::string detail = *progress->detail;
    std::replace(detail.begin(), detail.end(), '_', ' ');
    err << fmt::format("  {}\n", detail) << std::flush;
  }
  // Looked at after the display, so that the last event's percentage or detail is still shown.
  if (progress->audio_status == "done") return State::Done;
  // A recording with nothing to transcribe, or one whose transcription the
  // person cancelled, is not taken up again: waiting on would never end.
  if (progress->audio_status == "failed" || progress->audio_status == "notapplicable" ||
      progress->audio_status == "cancelled")
    return State::Failed;
  return State::Following;
}

// Draws the download line of a speech model. Payloads of another kind or without a numeric
// percentage are ignored, and that check comes before the status, so even a "complete" event needs
// the number.
void ProgressFollower::show_download(const nlohmann::json& payload, std::ostream& err) {
  if (!payload.is_object()) return;
  // A missing or non-text field reads as an empty string, which fails the comparisons below
  // instead of throwing.
  auto text = [&](const char* key) {
    auto found = payload.find(key);
    return found != payload.end() && found->is_string() ? found->get<std::string>()
                                                         : std::string();
  };
  if (text("kind") != "whisper") return;
  const std::string model = unicode::to_utf8_lossy(text("model"));
  auto percentage = payload.find("percentage");
  if (percentage == payload.end() || !percentage->is_number()) return;
  const double percent = percentage->get<double>();
  // If 100% is already on the line, only its newline is due; otherwise the line is brought to 100%
  // first.
  if (text("status") == "complete") {
    if (last_download_percent_ < 100.0)
      err << fmt::format("\r  downloading the speech model {}… 100%", model);
    err << "\n" << std::flush;
    last_download_percent_ = -1.0;  // a later download starts a line of its own
    return;
  }
  // After the reset to -1, 0% is still drawn, because the distance is exactly 1. From there 0.5 is
  // held back and 1.0 is shown.
  if (std::fabs(percent - last_download_percent_) < 1.0) return;
  last_download_percent_ = percent;
  err << fmt::format("\r  downloading the speech model {}… {:>3.0f}%", model, percent)
      << std::flush;
}

Status transcribe_via_daemon(const fs::path& input, const std::optional<fs::path>& output,
                             const std::string& language, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  (void)fs::status(input, ec);
  if (ec) return fail("Input file not found: {}", input.string());
  // The daemon is a process of its own and may have another working directory, so it gets an
  // absolute path with symbolic links resolved.
  auto resolved = fs::canonical(input, ec);
  if (ec) return fail(Error(fmt::format("Failed to resolve {}", input.string()), ec));
  err << fmt::format("Transcribing: {}\n", input.string()) << std::flush;
  // Nothing is imported, and no daemon started, for a recording the daemon
  // would leave untranscribed: waiting for it would never end.
  if (auto config = config_service::load_config(); config)
    if (auto why = transcription_tasks::why_imports_wait(*config))
      return fail(
          "The daemon will not transcribe {}: {}. Switch it on in the settings, or use --text-only to transcribe it here without importing it.",
          input.string(), *why);

  auto client = QM_TRY(daemon_client::DaemonClient::connect(kTemporaryDaemonIdleSecs, err));
  // Only an empty language becomes none here; other text goes to the daemon as given.
  std::optional<std::string> language_code;
  if (!language.empty()) language_code = language;
  // Listening starts before the import, so that no event of its transcription
  // (a model download that ends at once, say) goes by unseen.
  auto stream = QM_TRY(client.open_progress_stream());
  auto imported =
      QM_TRY_CTX(client.import_file(unicode::path_to_utf8_lossy(resolved), language_code),
                 "Failed to import the audio file into the registry");
  const std::string& note = imported.file_path;

  // An earlier import may send no further progress, so it is not followed: its note is read once
  // and either delivered or reported as not ready.
  if (imported.status == "already_exists") {
    err << fmt::format("Already imported: {}\nUse `force-retranscribe` to redo it.\n", note)
        << std::flush;
    auto reading = read_note(note);
    if (!reading.transcript)
      return fail(
          "{} has no transcript yet (it may still be transcribing in the app); read it there when it is done",
          note);
    return deliver_transcript(*reading.transcript, output, out, err);
  }

  err << "Imported into the library; transcribing…\n" << std::flush;
  // The note path from the import answer does double duty: it picks this recording's events out of
  // the stream and locates the note to read afterwards.
  auto ended = QM_TRY(follow_progress(stream, note, err));
  err << "\n" << std::flush;
  // The final state carries no reason, so the reason is looked up in the note; "unknown error"
  // stands in when none can be read.
  if (ended == ProgressFollower::State::Failed)
    return fail("Transcription failed: {}", read_note(note).error.value_or("unknown error"));

  // The end may be announced before the transcript can be read from the note, so the reading is
  // repeated. Ten attempts have nine pauses of 200 ms between them, at most 1.8 s of sleep, and
  // none follows the last attempt.
  for (int attempt = 1; attempt <= kReadBackAttempts; ++attempt) {
    if (auto reading = read_note(note); reading.transcript)
      return deliver_transcript(*reading.transcript, output, out, err);
    if (attempt < kReadBackAttempts) std::this_thread::sleep_for(kReadBackPause);
  }
  return fail("Transcription reported done but no transcript was found in {}", note);
}

Status transcribe_in_process(const TranscribeArgs& args, std::ostream& out, std::ostream& err) {
  err << fmt::format("Transcribing: {}\nLanguage: {}\nTranslate: {}\nModel: {}\n",
                     args.input.string(), args.language, args.translate, args.model)
      << std::flush;
  std::error_code ec;
  (void)fs::status(args.input, ec);
  if (ec) return fail("Input file not found: {}", args.input.string());

  // Stays empty when the model is not found locally; the engine then has only the model name to go
  // by.
  fs::path model_path;
  if (auto found = speech_model_files::model_path(args.model)) {
    model_path = fs::path(unicode::path_to_utf8_lossy(*found));
  } else {
    err << fmt::format("Model '{}' not found locally. Will auto-download on first use.\n",
                       args.model)
        << std::flush;
  }
  auto engine = speech_engine::create_engine(args.model, model_path);
  err << "Initializing transcription service...\n" << std::flush;
  // Settled before transcribing, so that a model that cannot be loaded is reported as an
  // initialization failure and not as a failed transcription.
  QM_TRY_CTX(speech_engine::ensure_ready(*engine), "Failed to initialize transcription service");
  err << "Model loaded successfully!\nTranscribing...\n\n" << std::flush;

  speech_engine_transcribe::TranscribeOptions options;
  options.language = engine_language(args.language);
  options.translate = args.translate;
  // Every finished transcription is counted, whoever asked for it.
  options.record_completion = transcription_stats::record_completion;
  auto result = speech_engine_transcribe::transcribe_file(*engine, args.input, options);
  if (!result)
    return fail(Error(speech_engine_transcribe::describe_outcome(result.error()))
                    .context("Transcription failed"));

  err << fmt::format("\n---\nTranscription complete!\nDetected language: {}\n",
                     debug_text::optional_quoted(result->detected_language));
  if (result->duration_secs) err << fmt::format("Duration: {:.2f}s\n", *result->duration_secs);
  err << "---\n\n" << std::flush;

  // The text already ends in a newline. The output stream gets a second one, which leaves a blank
  // line, while a file gets just the one.
  std::string text = fmt::format("Transcription:\n{}\n", result->text);
  if (!args.output) {
    out << text << "\n" << std::flush;
    return {};
  }
  QM_TRY(write_output(*args.output, text));
  err << fmt::format("Saved to: {}\n", args.output->string()) << std::flush;
  return {};
}

// Options the daemon path cannot honour are refused, not silently dropped. The model is compared
// with the default, so naming the default explicitly is accepted. When both options are given, the
// message names only --translate.
Status run(const TranscribeArgs& args, std::ostream& out, std::ostream& err) {
  if (args.text_only) return transcribe_in_process(args, out, err);
  std::optional<std::string_view> in_process_only;
  if (args.translate)
    in_process_only = "--translate";
  else if (args.model != kDefaultModel)
    in_process_only = "--model";
  if (in_process_only)
    return fail(
        "{} only works with --text-only (transcribed here, not kept in your library). A recording imported into the app is transcribed with the app's own model, untranslated.",
        *in_process_only);
  return transcribe_via_daemon(args.input, args.output, args.language, out, err);
}

}  // namespace qm::transcribe_command
