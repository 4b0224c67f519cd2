#pragma once
// daemon.port: the bound port of a vault's running daemon, in the per-vault
// cache folder. The desktop application and the command line read it to find
// the daemon; a daemon removes it on the way out only while it still names
// its own port, so that a newer daemon's file survives the hand-over.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace qm::port_file {

/// The vault's port file.
std::filesystem::path path();

/// The port a port file names: its whole text, trimmed, as a decimal
/// unsigned 16-bit number; none when unreadable or not such a number.
std::optional<std::uint16_t> read_port(const std::filesystem::path& file);

/// Writes the port as decimal digits, no line break, in one plain write.
Status write_port(std::uint16_t port);

/// Deletes the vault's port file unless it names another port; never fails.
void remove_if_ours(std::uint16_t port);

}  // namespace qm::port_file
