#pragma once
// The folder-access token: a secret made afresh at every daemon start and
// written to ".fda-token" in the app's local data folder, so that local
// clients that can read that file may call GET /fda/explore. The file is
// the user's alone (0600 in a 0700 folder) and never lies in a shared
// temporary folder; the token is never logged.

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::folder_access_token {

inline constexpr std::string_view kTokenFile = ".fda-token";

/// Makes a new token (128 random bits as lowercase hex), writes it to the
/// token file in `folder` and answers it. A failure to write is logged; the
/// token is answered either way (the daemon keeps it in memory).
std::string create_token_file(const std::filesystem::path& folder);

/// create_token_file in the app's local data folder.
std::string create_token_file();

/// The same for another secret of the same kind, under its own file name
/// (the round-permission answer token, ".answer-token").
std::string create_named_token_file(const std::filesystem::path& folder, std::string_view file_name);

/// Whether a token given by a client is the daemon's token, compared in
/// time that does not depend on where they differ. An empty daemon token
/// matches nothing.
bool matches(std::string_view given, std::string_view token);

}  // namespace qm::folder_access_token
