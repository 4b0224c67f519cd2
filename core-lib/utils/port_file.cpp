/*
 * Publishes the vault daemon's port as a small text file, reads it back and removes it at the end.
 * write_port and remove_if_ours work on the file that path() names, while read_port takes any
 * file. Unreadable and malformed files look the same to a caller: no port.
 */
#include "utils/port_file.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::port_file {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("port_file");
  return l;
}

}  // namespace

std::filesystem::path path() {
  return vault_paths::vault_cache_dir() / vault_paths::kDaemonPortFile;
}

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  text = unicode::trim_white_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit also prevents overflow: the largest value reached is 65535 * 10 +
    // 9 = 655359, well within 32 bits.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> read_port(const std::filesystem::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return std::nullopt;
  return parse_port_text(*text);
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
  // A file without a valid port does not count as another daemon's, so it is removed too.
  if (auto named = read_port(file); named && *named != port) {
    logger()->info(
        "Not removing daemon.port: it names port {} and we are {} — a newer daemon owns this vault",
        *named, port);
    return;
  }
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing.
  std::filesystem::remove(file, ignored);
}

}  // namespace qm::port_file
