#pragma once
// The local model server that ships beside the daemon: finding its program,
// starting it on one of this system's ports and telling whether it still
// runs. On this platform a server that this daemon did not start is not
// looked for (no ownership check is possible), so a start always spawns.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "utils/process.hpp"

namespace qm::ollama_sidecar {

inline constexpr std::uint16_t kDefaultPort = 21434;
inline constexpr std::uint16_t kFirstFallbackPort = 21460;
inline constexpr std::uint16_t kLastFallbackPort = 21474;

/// The server process this daemon started, if any. Destroying the record
/// stops that process.
class OllamaSidecar {
 public:
  OllamaSidecar() = default;
  OllamaSidecar(const OllamaSidecar&) = delete;
  OllamaSidecar& operator=(const OllamaSidecar&) = delete;
  ~OllamaSidecar();
  /// Whether the held child still runs (a failed look counts as running).
  bool is_running();

  std::mutex mutex;
  std::optional<process::Child> child;
};

/// The server program beside the daemon's executable (see
/// `find_bundled_binary_from`); none when the daemon's own path is unknown.
std::optional<std::filesystem::path> find_bundled_binary();
/// The first candidate that exists below or above `exe_dir`: exe_dir/ollama/ollama,
/// the application-bundle layout, then binaries/ollama-{target}/ollama up to
/// five folders up.
std::optional<std::filesystem::path> find_bundled_binary_from(const std::filesystem::path& exe_dir);

/// Whether a TCP connection to 127.0.0.1:port opens within 300 ms.
bool port_accepts(std::uint16_t port);

/// Starts the server ("serve", OLLAMA_HOST on the first free candidate port)
/// and waits up to 5 s per candidate for it to accept connections; publishes
/// the port in "ollama.port". Answers none on success, else the error text.
std::optional<std::string> start(OllamaSidecar& sidecar, const std::filesystem::path& program);

/// The port named in "ollama.port" in the cache folder, when one of ours.
std::optional<std::uint16_t> port_file_value();

}  // namespace qm::ollama_sidecar
