#pragma once
// A command-line command's handle on the daemon of its vault: which daemon it
// reached (a running one, the application's, or a temporary one it started)
// and the requests the command sends there. Also the Voice Memos rescan that
// MCP tools ask of the daemon before they read recent recordings.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "base/error.hpp"
#include "utils/http_client.hpp"

namespace qm::daemon_client {

/// What POST /transcriptions/import-file answered.
struct ImportAnswer {
  std::string file_path;
  std::string status;  // "already_exists", "pending"
};

/// How long an import request may take.
inline constexpr std::chrono::seconds kImportLimit{30};
/// How long a connection to the daemon may take to open.
inline constexpr std::chrono::seconds kConnectLimit{10};

class DaemonClient {
 public:
  DaemonClient(std::uint16_t port, bool started_daemon);

  /// The first daemon that serves this vault: daemon.port's, the default
  /// port's, the application's (where it is installed), else a temporary one
  /// started with `idle_shutdown_secs`. Says on `err` which one it uses.
  /// Error: "Failed to reach or start the daemon" over "Failed to spawn
  /// daemon" and the cause.
  static Result<DaemonClient> connect(std::optional<std::uint64_t> idle_shutdown_secs,
                                      std::ostream& err);

  /// Imports a media file into the library. Errors: "Failed to POST
  /// /transcriptions/import-file", "Failed to parse import-file response",
  /// "import-file failed ({status}): {error}".
  Result<ImportAnswer> import_file(const std::string& path,
                                   const std::optional<std::string>& language) const;

  /// The progress stream, for the caller to read chunk by chunk. Errors:
  /// "Failed to open /progress SSE stream", "/progress returned HTTP {}".
  Result<http_client::BodyStream> open_progress_stream() const;

  const std::string& base_url() const { return base_url_; }
  bool started_daemon() const { return started_daemon_; }
  bool opened_app() const { return opened_app_; }

 private:
  std::string base_url_;
  bool started_daemon_ = false;
  bool opened_app_ = false;
};

/// What came of asking the daemon to look through the Voice Memos library.
struct VoiceMemosRescanOutcome {
  /// Why no daemon could be reached or started (nothing was asked then).
  std::optional<std::string> unavailable;
  /// What went wrong with the request or its answer.
  std::optional<std::string> problem;
  /// The application was asked to bring its daemon up for this request.
  bool opened_app = false;
  /// The daemon answered that the scan finished.
  bool completed = false;
};

/// How long the rescan request may take (the daemon waits up to 30 s).
inline constexpr std::chrono::seconds kRescanLimit{35};

/// Asks the vault's daemon to rescan the Voice Memos library now. Never fails.
VoiceMemosRescanOutcome request_voice_memos_rescan();

}  // namespace qm::daemon_client
