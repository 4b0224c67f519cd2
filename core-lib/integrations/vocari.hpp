#pragma once
// The speech sidecar, seen from the daemon: starting the program beside the
// daemon, its ready line, draining and keeping its output, liveness and
// stopping, the model-load call, the transcription request and the stream of
// JSON events it answers with, and the language it reports on standard error.
//
// When to start, load, use or replace a sidecar is the speech engine's
// business (integrations/speech_engine.hpp).

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "records/vocari_event.hpp"
#include "utils/http_client.hpp"
#include "utils/process.hpp"

namespace qm::vocari {

/// The first line the sidecar writes on standard output.
struct ReadySignal {
  std::string status;
  std::uint16_t port = 0;
};

/// The options of one transcription; what is absent, empty or not positive is
/// not sent.
struct TranscribeRequest {
  std::filesystem::path audio_path;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<std::int32_t> beam_size;
  std::optional<std::int32_t> n_threads;
  bool translate = false;
  std::optional<bool> enhance_audio;
};

/// The head of the sidecar's standard error, shared with its reader thread.
struct StderrCapture {
  std::mutex mutex;
  std::string text;
};

inline constexpr std::chrono::seconds kDefaultReadyTimeout{60};
inline constexpr std::chrono::milliseconds kDefaultLoadRetryBase{500};

/// One running sidecar. Destroying it stops the sidecar and its process group.
class VocariProcess {
 public:
  /// `readers` follow the sidecar's output; they are stopped and joined with it.
  VocariProcess(process::Child child, std::shared_ptr<StderrCapture> capture, std::uint16_t port,
                bool no_gpu, std::vector<std::jthread> readers = {});
  ~VocariProcess();
  VocariProcess(const VocariProcess&) = delete;
  VocariProcess& operator=(const VocariProcess&) = delete;

  std::uint16_t port() const { return port_; }
  bool no_gpu() const { return no_gpu_; }
  pid_t pid() const { return child_.pid(); }

  /// The pause before the second load attempt (twice that before the third).
  std::chrono::milliseconds load_retry_base = kDefaultLoadRetryBase;

 private:
  friend bool is_running(VocariProcess&);
  friend void kill_process(VocariProcess&);
  friend std::string captured_stderr(VocariProcess&);
  friend std::optional<std::string> note_detected_language(VocariProcess&);

  std::mutex child_mutex_;
  process::Child child_;
  std::shared_ptr<StderrCapture> capture_;
  std::uint16_t port_;
  bool no_gpu_;
  std::vector<std::jthread> readers_;
};

struct SpawnOptions {
  std::optional<std::filesystem::path> ffmpeg;
  bool no_gpu = false;
  /// How long the ready line may take.
  std::chrono::milliseconds ready_timeout = kDefaultReadyTimeout;
};

/// Starts the sidecar ("serve --port 0") and waits for its ready line.
Result<std::unique_ptr<VocariProcess>> spawn(const std::filesystem::path& program,
                                             const SpawnOptions& options);

/// Asks the sidecar to load a model; up to three attempts when it does not
/// answer, none more when it answers with a failure.
Status load_model(VocariProcess& process, const std::filesystem::path& model_path,
                  std::optional<std::int32_t> gpu_device);

/// What a wait on the event stream found.
struct StreamItem {
  enum class Kind { Event, Error, End, TimedOut };
  Kind kind = Kind::End;
  VocariEvent event;
  std::string error;  // "Error reading vocari stream chunk: ..."
};

/// The transcription answer, one event per line.
class EventStream {
 public:
  explicit EventStream(http_client::BodyStream body);
  /// The next event, or the end, a read error, or nothing within `limit`.
  StreamItem next(std::chrono::milliseconds limit);

 private:
  void take_line(std::string_view line);
  http_client::BodyStream body_;
  std::string partial_line_;
  std::deque<VocariEvent> parsed_;
  bool ended_ = false;
};

/// Posts the audio file and returns once the answer's head is in.
Result<EventStream> transcribe(VocariProcess& process, const TranscribeRequest& request);

/// One line of the event stream; none (and a warning) when it is no event.
std::optional<VocariEvent> parse_event_line(std::string_view line);

bool is_running(VocariProcess& process);
/// Stops the sidecar and waits for it; an already ended one is fine.
void kill_process(VocariProcess& process);
/// "http://127.0.0.1:{port}".
std::string base_url(const VocariProcess& process);
/// The captured head of standard error, trimmed.
std::string captured_stderr(VocariProcess& process);
/// The language on the first "auto-detected language:" line captured since
/// the last call; empties the capture either way.
std::optional<std::string> note_detected_language(VocariProcess& process);
/// The same search on a text (no capture involved).
std::optional<std::string> detected_language_in(std::string_view captured);

}  // namespace qm::vocari

template <>
struct qm::codec::Describe<qm::vocari::ReadySignal> {
  static constexpr std::string_view name = "ReadySignal";
  static constexpr auto fields = std::make_tuple(field("status", &qm::vocari::ReadySignal::status),
                                                 field("port", &qm::vocari::ReadySignal::port));
};
