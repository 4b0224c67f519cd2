/*
 * Publishes a daemon's port as a small text file in the vault's cache folder, reads it back and
 * deletes it. Writing and deleting both find the file through path(), and deletion first parses
 * the content with read_port to see whose it is.
 */
#include "daemon/port_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::port_file {

std::filesystem::path path() {
  return vault_paths::vault_cache_dir() / vault_paths::kDaemonPortFile;
}

std::optional<std::uint16_t> read_port(const std::filesystem::path& file) {
  auto read = file_text::read_all(file);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  std::string_view digits(text.data() + first, last - first + 1);
  if (digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Both tests are needed: "70000" is out of range for 16 bits and sets ec, while "8080x" parses
  // as 8080 but stops before the end.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

Status write_port(std::uint16_t port) {
  // Through a temporary file and a rename: a reader never sees a torn or
  // empty port.
  auto file = path();
  return with_context(atomic_write::write_file_atomic(file, fmt::format("{}", port)),
                      file.string());
}

void remove_if_ours(std::uint16_t port) {
  auto file = path();
  // A file that names no readable port does not count as another daemon's and is removed as well.
  if (auto named = read_port(file); named && *named != port) {
    log::get("daemon::state")
        ->info(
            "Not removing daemon.port: it names port {} and we are {} — a newer daemon owns this vault",
            *named, port);
    return;
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace qm::port_file
