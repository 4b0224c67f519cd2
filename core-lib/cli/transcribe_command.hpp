#pragma once
// The `transcribe` command: one audio or video file to text. By default the
// file goes to the vault's daemon (a running one, or one started for the
// purpose), which imports it into the library and transcribes it there while
// the command follows the progress stream; with --text-only the speech engine
// runs in this process and nothing is kept.
//
// The transcript goes to standard output or the output file; every other
// line to standard error.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm::transcribe_command {

inline constexpr std::string_view kDefaultModel = "large-v3-turbo";
inline constexpr std::string_view kAutoLanguage = "auto";

struct TranscribeArgs {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  std::string language{kAutoLanguage};
  std::string model{kDefaultModel};
  bool translate = false;
  bool text_only = false;
};

/// The command: the in-process road with --text-only, else the daemon road,
/// which refuses --translate and a model other than the default first.
Status run(const TranscribeArgs& args, std::ostream& out, std::ostream& err);

/// The daemon road: import through the vault's daemon, follow the progress
/// stream, then deliver the transcript from the asset note.
Status transcribe_via_daemon(const std::filesystem::path& input,
                             const std::optional<std::filesystem::path>& output,
                             const std::string& language, std::ostream& out, std::ostream& err);

/// The in-process road: the speech engine in this process, nothing kept.
Status transcribe_in_process(const TranscribeArgs& args, std::ostream& out, std::ostream& err);

/// Reads the daemon's progress stream for one asset note: takes the stream's
/// chunks as they come, shows the note's progress and that of a speech model
/// download on `err`, and tells when
/// its transcription ended: Done for "done", Failed for "failed" and for
/// the other final words, "notapplicable" and "cancelled".
class ProgressFollower {
 public:
  enum class State { Following, Done, Failed };

  explicit ProgressFollower(std::string file_path) : file_path_(std::move(file_path)) {}

  /// Handles every whole event the chunk completes; Done or Failed as soon
  /// as an event of the note says so (later events in the chunk are left).
  State take(std::string_view chunk, std::ostream& err);

 private:
  State handle_block(std::string_view block, std::ostream& err);
  void show_download(const nlohmann::json& payload, std::ostream& err);

  std::string file_path_;
  std::string buffer_;  // bytes of an event not yet ended by an empty line
  float last_shown_percent_ = -1.0f;
  double last_download_percent_ = -1.0;
};

}  // namespace qm::transcribe_command
