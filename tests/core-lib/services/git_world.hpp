#pragma once
// Real repositories for the vault-sync tests: a bare repository in a
// temporary folder as the remote and clones of it standing for computers.

#include <filesystem>
#include <string>
#include <vector>

#include "services/vault/vault_repo.hpp"

namespace qm::git_world {

/// Runs the git program in `dir` with a fixed identity; the standard output.
/// Fails the test on a non-zero exit unless `may_fail`.
std::string git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                bool may_fail = false);

void write(const std::filesystem::path& file, const std::string& text);
std::string read(const std::filesystem::path& file);

/// A bare remote with one commit on "main" holding `files` (path, text).
std::filesystem::path make_remote(const std::filesystem::path& at,
                                  const std::vector<std::pair<std::string, std::string>>& files);
/// A clone of the remote at `at`.
std::filesystem::path clone(const std::filesystem::path& remote, const std::filesystem::path& at);
/// Commits everything in a clone with the git program and pushes it.
void commit_and_push(const std::filesystem::path& clone, const std::string& message);

VaultRepo open_repo(const std::filesystem::path& dir, GitProgram program);

}  // namespace qm::git_world
