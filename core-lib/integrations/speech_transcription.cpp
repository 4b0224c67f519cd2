/*
 * Sends one audio file to the Vocari engine, follows the event stream it answers with and turns it
 * into a transcript or a typed error. Requests on one service run one at a time under its
 * transcription lock, while the engine mutex is held only to send the request and, at the end, to
 * read the process state. Segment events build up the text, and every event pushes back a stall
 * deadline. A broken stream is sent again only while no segment has arrived, so callers never see
 * text twice. The error kind decides whether the engine process is dropped.
 */
#include "integrations/speech_transcription.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/config_service.hpp"

namespace qm::speech_transcription {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int32_t kBeamSize = 5;
// Re-sends after the first attempt, so one call makes at most three requests.
constexpr int kMaxResends = 2;
// Seconds of audio, measured on segment end times and not on the clock.
constexpr double kProgressLogEvery = 60.0;
constexpr std::chrono::seconds kFinishedAfter{3600};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("whisper");
  return l;
}

std::unexpected<TranscriptionError> failed(std::string text) {
  return std::unexpected(TranscriptionError{ErrorKind::Failed, std::nullopt, std::move(text)});
}

// The working state of one request; a re-send starts it afresh.
struct Progress {
  std::string text;
  std::uint64_t segments = 0;
  // End of the latest segment in seconds; stays empty until one arrives, and also goes into the
  // abort and stall errors to show how far the audio got.
  std::optional<double> last_end;
  double last_logged_end = 0.0;
  // Text of the engine's final result event, used only when the segments gave no text.
  std::optional<std::string> last_result;
};

// Running is also the state after a normal end of the stream; the other two make the request end
// in an error.
enum class LoopOutcome { Running, Aborted, Stalled };

bool abort_requested(const TranscribeOptions& options) {
  if (!options.abort || !options.abort->load()) return false;
  logger()->info("Transcription aborted (preempted)");
  return true;
}

// Segment texts are joined without a separator, so any spacing must come from the segments. After
// a first segment ending at 4.0 s, the next progress line is logged by the first segment that ends
// at 64.0 s or later.
void on_segment(Progress& p, const VocariSegment& segment, const TranscribeOptions& options) {
  p.segments += 1;
  p.last_end = segment.end;
  if (p.segments == 1) {
    logger()->info("First segment received from Vocari (end={:.1f}s)", segment.end);
    p.last_logged_end = segment.end;
  } else if (segment.end - p.last_logged_end >= kProgressLogEvery) {
    logger()->info("Transcribing\u2026 {:.0f}s of audio done ({} segments)", segment.end,
                   p.segments);
    p.last_logged_end = segment.end;
  }
  p.text += segment.text;
  // The callback runs on the transcribing thread while the transcription lock is held, so a slow
  // one delays the reading of the stream.
  if (options.on_update) options.on_update({segment.end, segment.text, p.text, p.segments, 0.0f});
  logger()->debug("Segment {}: {}", p.segments, unicode::trim_white_space(segment.text));
}

bool under_temp_dir(const fs::path& path) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return false;
  auto p = path.begin();
  // Compares whole path components, so "/tmpfiles/a.wav" does not count as lying under "/tmp".
  for (auto t = temp.begin(); t != temp.end(); ++t, ++p) {
    if (t->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *t) return false;
  }
  return true;
}

}  // namespace

std::string describe_outcome(const TranscriptionError& error) {
  switch (error.kind) {
    case ErrorKind::Aborted:
      return "Transcription aborted";
    case ErrorKind::StallTimeout:
      return "Transcription stalled \u2014 no progress from vocari for 10 minutes";
    case ErrorKind::NotApplicable:
      return fmt::format("Not applicable: {}", error.text);
    case ErrorKind::Stalled:
      return fmt::format("Stalled: {}", error.text);
    case ErrorKind::Failed:
      return error.text;
  }
  // Reached only for a value outside the enumerators; each listed kind returns above.
  return error.text;
}

// Leaves one processor free within 2 to 8 threads: 4 processors give 3, 1 gives 2, 16 give 8. Zero
// means the number is unknown and is handled first, because subtracting 1 from an unsigned zero
// would wrap round and clamp to 8.
std::uint32_t default_thread_count() {
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors == 0) return 2;
  return std::clamp<std::uint32_t>(processors - 1, 2, 8);
}

// Sorts by the wording of the error text, so the two literals must match what the engine client
// writes. For invalid audio the file decides: one in the temp directory, or untouched for an hour,
// will not grow any more and is NotApplicable, while a fresher one may still be being written and
// is Stalled.
TranscriptionError classify_request_failure(std::string_view text, const fs::path& audio) {
  if (text.starts_with("Failed to send transcribe request to vocari"))
    return {ErrorKind::Stalled, std::nullopt,
            fmt::format("the vedavareviz engine did not answer: {}", text)};
  if (text.find("\"code\":\"invalid_audio\"") == std::string_view::npos)
    return {ErrorKind::Failed, std::nullopt, std::string(text)};
  bool finished = under_temp_dir(audio);
  std::error_code ec;
  auto modified = fs::last_write_time(audio, ec);
  // When the modification time cannot be read, the temp directory test alone decides.
  if (!ec && fs::file_time_type::clock::now() - modified >= kFinishedAfter) finished = true;
  if (finished)
    return {ErrorKind::NotApplicable, std::nullopt,
            "the audio file is empty or unfinished, so there is nothing to transcribe"};
  return {ErrorKind::Stalled, std::nullopt,
          fmt::format("the audio file cannot be read yet: {}", text)};
}

bool is_retryable_stream_error(std::string_view text) {
  const std::string lower = ascii::to_lower(text);
  // The needles must be lower case, since they are looked up in the lowered text.
  for (std::string_view needle : {"error decoding response body", "connection reset",
                                  "connection closed", "broken pipe", "unexpected eof"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::expected<Transcript, TranscriptionError> transcribe_with_vocari(
    speech_engine::TranscriptionService& service, const fs::path& audio,
    const TranscribeOptions& options) {
  if (auto ready = speech_engine::ensure_vocari_ready(service); !ready)
    return failed(ready.error().display());
  // Held until the function returns, through re-sends and their pauses as well.
  std::lock_guard transcription(*service.transcription_lock);
  logger()->info("Transcribing file: {} (language: {}, translate: {})", audio.string(),
                 debug_text::optional_quoted(options.language), options.translate);
  // An empty language is treated like a missing one.
  const std::string language =
      options.language && !options.language->empty() ? *options.language : "auto";
  std::optional<std::string> prompt;
  if (auto config = config_service::load_config();
      config && !config->whisper_initial_prompt.empty())
    prompt = config->whisper_initial_prompt;
  const vocari::TranscribeRequest request{audio,
                                          language,
                                          prompt,
                                          kBeamSize,
                                          static_cast<std::int32_t>(default_thread_count()),
                                          options.translate,
                                          std::nullopt};
  const auto started = Clock::now();
  const auto stall = service.settings.stall_timeout;

  Progress p;
  LoopOutcome outcome = LoopOutcome::Running;
  int resends = 0;
  for (bool send_again = true; send_again;) {
    send_again = false;
    // Clears what the failed attempt left, such as a result text, before the new stream is read.
    p = Progress{};
    // Lives outside the block below so that events are read without holding the engine mutex.
    std::optional<vocari::EventStream> stream;
    {
      // Must be declared before the guard: locals are destroyed in reverse order, so the mutex is
      // unlocked first and the process is destroyed after it.
      std::unique_ptr<vocari::VocariProcess> dropped;  // stopped after the lock is released
      std::lock_guard engine(service.engine_state->mutex);
      auto& process = service.engine_state->process;
      // The process was made ready before the wait for the transcription lock, and another request
      // may have dropped it since.
      if (!process) return failed("Vocari not initialized");
      logger()->info("Sending transcription request to Vocari...");
      auto sent = vocari::transcribe(*process, request);
      if (!sent) {
        auto error = classify_request_failure(sent.error().display(), audio);
        // Moving the pointer out leaves the engine state without a process for later requests to
        // find.
        if (error.kind == ErrorKind::Stalled) dropped = std::move(process);
        return std::unexpected(std::move(error));
      }
      logger()->info("Vocari response stream started, reading NDJSON events...");
      stream.emplace(std::move(*sent));
    }
    auto deadline = Clock::now() + stall;
    if (abort_requested(options)) {
      outcome = LoopOutcome::Aborted;
      break;
    }
    while (outcome == LoopOutcome::Running && !send_again) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      auto item = stream->next(std::max(left, std::chrono::milliseconds(0)));
      using Kind = vocari::StreamItem::Kind;
      if (item.kind == Kind::TimedOut) {
        // The time left is cut to whole milliseconds, so a wait can end just short of the
        // deadline; with 0.4 ms left it is 0 ms. The loop then goes round again.
        if (Clock::now() < deadline) continue;
        logger()->warn("Transcription stalled \u2014 no progress from vocari for {}s",
                       std::chrono::duration_cast<std::chrono::seconds>(stall).count());
        outcome = LoopOutcome::Stalled;
        break;
      }
      if (item.kind == Kind::End) break;
      if (item.kind == Kind::Error) {
        // Progress events do not stand in the way of a re-send, but one segment does, since its
        // text has already gone to the callback.
        if (p.segments == 0 && resends < kMaxResends && is_retryable_stream_error(item.error)) {
          ++resends;
          logger()->warn("Vocari stream error on attempt {} (retrying): {}", resends, item.error);
          // The pause doubles: one resend_base before the first re-send, two before the second.
          std::this_thread::sleep_for(service.settings.resend_base *
                                      (1 << std::min(resends - 1, 3)));
          send_again = true;
          break;
        }
        logger()->error("Vocari stream error: {}", item.error);
        return failed(fmt::format("Vocari stream error: {}", item.error));
      }
      // Any event counts as a sign of life, so the timeout measures silence and not the total
      // length of the work.
      deadline = Clock::now() + stall;
      if (auto* progress = std::get_if<VocariProgress>(&item.event)) {
        logger()->debug("Vocari progress: {}%", progress->progress);
        if (options.on_update)
          options.on_update({p.last_end,
                             {},
                             p.text,
                             p.segments,
                             static_cast<float>(progress->progress) / 100.0f});
      } else if (auto* segment = std::get_if<VocariSegment>(&item.event)) {
        on_segment(p, *segment, options);
      } else if (auto* result = std::get_if<VocariResult>(&item.event)) {
        p.last_result = result->text;
      } else if (auto* error = std::get_if<VocariError>(&item.event)) {
        logger()->error("Vocari transcription error: {}", error->message);
        return failed(fmt::format("Vocari error: {}", error->message));
      }
      // Checked after the event is handled, so last_end already covers a segment that came in
      // together with the abort.
      if (abort_requested(options)) outcome = LoopOutcome::Aborted;
    }
  }
  if (outcome == LoopOutcome::Aborted)
    return std::unexpected(TranscriptionError{ErrorKind::Aborted, p.last_end, {}});
  if (outcome == LoopOutcome::Stalled)
    return std::unexpected(TranscriptionError{ErrorKind::StallTimeout, p.last_end, {}});
  // Segment text wins over the result text. A result event with empty text still yields a
  // successful, empty transcript; failure needs both to be missing.
  std::string text;
  if (!p.text.empty())
    text = p.text;
  else if (p.last_result)
    text = *p.last_result;
  else
    return failed("No segments found in transcription");

  std::optional<std::string> detected;
  SpeechBackend backend = SpeechBackend::Vulkan;
  {
    // The mutex was free while the stream was read, so the process is looked up again and may be
    // gone; the backend then stays Vulkan.
    std::lock_guard engine(service.engine_state->mutex);
    if (auto& process = service.engine_state->process) {
      detected = vocari::note_detected_language(*process);
      backend = process->no_gpu() ? SpeechBackend::Cpu : SpeechBackend::Vulkan;
    }
  }
  if (detected) logger()->info("Detected language from Vocari: {}", *detected);
  logger()->info("Transcription complete: {} chars from {} segments", text.size(), p.segments);
  // Must come before the return, which moves the text and the detected language away. The elapsed
  // time includes re-sends and pauses but not the wait for the transcription lock.
  if (options.record_completion) {
    options.record_completion(
        {service.model, backend, default_thread_count(), static_cast<std::uint32_t>(kBeamSize),
         language, detected, p.last_end.value_or(0.0),
         std::chrono::duration<double>(Clock::now() - started).count(), text.size(), p.segments});
  }
  return Transcript{std::move(text), std::move(detected), p.last_end};
}

}  // namespace qm::speech_transcription
