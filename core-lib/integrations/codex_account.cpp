#include "integrations/codex_account.hpp"

#include <cstdlib>

#include "base/unicode.hpp"
#include "codec/ordered_json.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::codex_account {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

bool non_empty_text(const Json& v) {
  return v.is_string() && !v.get<std::string>().empty();
}

std::optional<Json> read_auth() {
  auto home = codex_home();
  if (!home) return std::nullopt;
  auto text = file_text::read_all(*home / "auth.json");
  if (!text) return std::nullopt;
  auto parsed = codec::parse_ordered_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

// The bytes of a base64url text; none when it is not one.
std::optional<std::string> base64url(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-' || c == '+') d = 62;
    else if (c == '_' || c == '/') d = 63;
    else if (c == '=') break;
    else return std::nullopt;
    value = (value << 6) | static_cast<unsigned>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace

std::optional<fs::path> codex_home() {
  if (const char* env = std::getenv("CODEX_HOME"); env && !unicode::trim_white_space(env).empty())
    return fs::path(env);
  auto home = user_dirs::home_dir();
  if (!home) return std::nullopt;
  return fs::path(*home) / ".codex";
}

bool auth_is_usable(const Json& auth) {
  if (!auth.is_object()) return false;
  if (auto tokens = auth.find("tokens"); tokens != auth.end() && tokens->is_object()) {
    if (auto access = tokens->find("access_token"); access != tokens->end() && non_empty_text(*access))
      return true;
  }
  auto key = auth.find("OPENAI_API_KEY");
  return key != auth.end() && non_empty_text(*key);
}

bool auth_has_key(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return false;
  auto parsed = codec::parse_ordered_json(*text);
  return parsed && auth_is_usable(*parsed);
}

SignIn read_auth_json() {
  auto home = codex_home();
  if (!home) return SignIn::Unknown;
  return auth_has_key(*home / "auth.json") ? SignIn::SignedIn : SignIn::SignedOut;
}

std::optional<CodexAccount> read_account() {
  auto auth = read_auth();
  if (!auth) return std::nullopt;
  auto tokens = auth->find("tokens");
  if (tokens == auth->end() || !tokens->is_object()) return std::nullopt;
  auto id = tokens->find("id_token");
  if (id == tokens->end() || !id->is_string()) return std::nullopt;
  const std::string token = id->get<std::string>();
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto payload_text = base64url(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload_text) return std::nullopt;
  auto payload = codec::parse_ordered_json(*payload_text);
  if (!payload || !payload->is_object()) return std::nullopt;
  CodexAccount account;
  if (auto email = payload->find("email"); email != payload->end() && non_empty_text(*email))
    account.email = email->get<std::string>();
  if (auto claims = payload->find("https://api.openai.com/auth"); claims != payload->end() && claims->is_object()) {
    if (auto plan = claims->find("chatgpt_plan_type"); plan != claims->end() && non_empty_text(*plan))
      account.plan_type = plan->get<std::string>();
  }
  return account;
}

std::optional<std::string> plan_tier(const std::optional<std::string>& plan_type) {
  if (!plan_type) return std::nullopt;
  for (std::string_view paid : {"pro", "edu", "plus", "team", "business", "enterprise"})
    if (*plan_type == paid) return "paid";
  if (*plan_type == "free") return "none";
  return std::nullopt;
}

}  // namespace qm::codex_account
