#pragma once
// The local model server that ships beside the daemon: which server the
// daemon's clients talk to, and starting one when there is none to use.
// A running server is adopted rather than a second one started (two servers
// would hold two copies of every loaded model); an earlier sidecar of our
// own whose version differs from the shipped program is stopped so that an
// upgrade takes effect. Nothing that cannot be identified as ours is ever
// stopped: on Linux, /proc tells who listens on a port and which program it
// runs. The chosen port is published in "ollama.port" in the cache folder.
// The ports are fixed by default; the setting "QM_OLLAMA_PORTS" moves them
// (a second daemon on one machine, or tests, each on ports of their own).
//
// Every operation here blocks (child processes, sleeps, connections).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/process.hpp"

namespace qm::ollama_sidecar {

inline constexpr std::uint16_t kDefaultPort = 21434;
inline constexpr std::uint16_t kFirstFallbackPort = 21460;
inline constexpr std::uint16_t kLastFallbackPort = 21474;
/// The model server's own default port: a person's own server, adopted only
/// when no port of ours answers.
inline constexpr std::uint16_t kUserPort = 11434;
/// The environment setting that names the ports a server of ours may take,
/// the preferred one first ("40001" or "40001,40002"). When it is set, these
/// are the only ports looked at: the user's own server on 11434 is not.
inline constexpr const char* kPortsSetting = "QM_OLLAMA_PORTS";

/// The ports a server of ours may take, the preferred one first: those of
/// the setting's text when there is one and it reads as a list of ports
/// (non-zero, separated by commas), else 21434 then 21460..21474.
std::vector<std::uint16_t> ports_from_setting(std::optional<std::string_view> setting);
/// `ports_from_setting` of the environment; a setting that does not read
/// is warned about and the fixed ports are used.
std::vector<std::uint16_t> our_ports();
/// The first of `our_ports`: where a new server goes when it is free.
std::uint16_t preferred_port();

/// The server process this daemon started, if any. Destroying the record
/// stops that process.
class OllamaSidecar {
 public:
  OllamaSidecar() = default;
  OllamaSidecar(const OllamaSidecar&) = delete;
  OllamaSidecar& operator=(const OllamaSidecar&) = delete;
  ~OllamaSidecar();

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

/// Who listens on a loopback TCP port, from /proc.
struct PortOwner {
  pid_t pid = 0;
  std::filesystem::path exe;  // empty when /proc does not tell
};
std::optional<PortOwner> port_owner(std::uint16_t port);

/// Whether a model server listens on the port: it accepts connections and
/// /proc shows a listening socket of a program named "ollama".
bool is_listening(std::uint16_t port);

/// The port of a live server that clients should use: "ollama.port" when it
/// names a usable port that is listening, else the first of our ports that
/// is, else (without the ports setting) the user's own server on 11434.
std::optional<std::uint16_t> read_port_file();
/// `read_port_file`, else `preferred_port`.
std::uint16_t port();
/// "http://localhost:" and `port()`.
std::string base_url();

/// The version a program prints for "--version" ("ollama version is 0.5.1").
std::optional<std::string> executable_version(const std::filesystem::path& program);
/// The digits and dots after the first "version is " of a "--version" output.
std::optional<std::string> version_from_output(std::string_view output);
/// The version a running server reports to a raw GET /api/version.
std::optional<std::string> probe_version(std::uint16_t port);

/// Whether a listening program is one of this system's sidecars: the shipped
/// program itself, or one laid out as binaries/ollama-{target}/ollama.
bool is_our_sidecar(const std::filesystem::path& exe, const std::filesystem::path& shipped);

/// Adopts a running server or starts one from `program` (see the module
/// comment).
Status start(OllamaSidecar& sidecar, const std::filesystem::path& program);

/// Whether a server is there to use: the held child still runs, or
/// `read_port_file` finds one.
bool is_running(OllamaSidecar& sidecar);

/// Stops the server this daemon started; an adopted server keeps running.
Status stop(OllamaSidecar& sidecar);

}  // namespace qm::ollama_sidecar
