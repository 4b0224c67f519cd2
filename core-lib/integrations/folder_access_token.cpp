/*
 * Makes random secrets for local clients, stores them in a folder closed to other users, and
 * checks a secret that a client presents. Each creating function draws a fresh token and hands it
 * to one writer; a failed write is logged and the token still returned, whereas a failed random
 * source throws through to the caller. The comparison works on the two strings alone and touches
 * no file.
 */
#include "integrations/folder_access_token.hpp"

#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include <fmt/format.h>

#include "base/log.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"

namespace qm::folder_access_token {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("folder_access_token");
  return l;
}

std::string new_token() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the folder-access token");
  std::string hex;
  // Two digits a byte with leading zeros, so 0x0a gives "0a" and 16 bytes give 32 characters.
  for (unsigned char b : bytes)
    hex += fmt::format("{:02x}", b);
  return hex;
}

Status write_token(const fs::path& folder, std::string_view file_name, const std::string& token) {
  // Without a home folder there is no private place for it; it is never
  // put into a shared temporary folder instead.
  if (!folder.is_absolute()) return fail("no private folder for the token ({})", folder.string());
  std::error_code ec;
  // A folder that already exists keeps its mode here, hence the chmod below. It comes before the
  // write, so that the token is not put into a folder still open to others.
  fs::create_directories(folder, ec);
  if (ec) return fail(Error(fmt::format("could not create {}", folder.string()), ec));
  // The folder is the user's alone: the token in it is a key to the disk.
  if (::chmod(folder.c_str(), 0700) != 0)
    return fail(Error::from_errno(fmt::format("could not restrict {}", folder.string()), errno));
  atomic_write::WriteOptions options;
  options.mode = 0600;
  return atomic_write::write_file_atomic(folder / file_name, token, options);
}

}  // namespace

std::string create_token_file(const fs::path& folder) {
  auto token = new_token();
  if (auto written = write_token(folder, kTokenFile, token); written)
    logger()->info("FDA token written to {}", (folder / kTokenFile).string());
  else
    logger()->error("Failed to write FDA token: {}", written.error().display());
  return token;
}

std::string create_named_token_file(const fs::path& folder, std::string_view file_name) {
  auto token = new_token();
  if (auto written = write_token(folder, file_name, token); !written)
    logger()->error("Failed to write {}: {}", (folder / file_name).string(), written.error().display());
  return token;
}

std::string create_token_file() {
  return create_token_file(user_dirs::app_local_data_dir());
}

bool matches(std::string_view given, std::string_view token) {
  // Two empty strings would compare as equal, so an empty token is refused first. CRYPTO_memcmp
  // reads the same count from both sides, so the lengths must agree.
  if (token.empty() || given.size() != token.size()) return false;
  return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace qm::folder_access_token
