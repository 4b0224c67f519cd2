#pragma once
// Port files: the bound port of a running server, as decimal text in a file
// of its own. daemon.port, in the per-vault cache folder, names the vault's
// running daemon: the desktop application, the command line and the MCP
// tools read it to find the daemon; a daemon removes it on the way out only
// while it still names its own port, so that a newer daemon's file survives
// the hand-over.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace qm::port_file {

/// The vault's daemon.port.
std::filesystem::path path();

/// A port text: the whole text trimmed of white space, an optional leading
/// "+", then decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

/// The port a port file names by that rule; none when it cannot be read.
std::optional<std::uint16_t> read_port(const std::filesystem::path& file);

/// Writes the vault's daemon.port: the port as decimal digits, no line break.
Status write_port(std::uint16_t port);

/// Deletes the vault's daemon.port unless it names another port; never fails.
void remove_if_ours(std::uint16_t port);

}  // namespace qm::port_file
