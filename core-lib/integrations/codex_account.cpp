/*
 * Works out whether Codex is signed in, and under which account and plan, from auth.json alone.
 * The path starts at codex_home; with no folder there is nothing to read, and the callers say so
 * rather than report a missing key. auth_has_key then decides on the sign-in, while
 * id_token_claims decodes the middle part of the id token, from which read_account takes email and
 * plan. Nothing is cached: each call reads the file again, so a new sign-in shows at the next
 * call.
 */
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

// The bytes of an unpadded base64url text (RFC 4648 section 5); none when it
// is not one: a character outside the URL-safe alphabet, a length no encoding
// gives, or unused bits of the last character that are not zero.
std::optional<std::string> base64url(std::string_view text) {
  // Four characters carry three bytes, so two or three left over give one or two bytes, but a
  // single one has just 6 bits and cannot fill a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int d;
    if (c >= 'A' && c <= 'Z') d = c - 'A';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 26;
    else if (c >= '0' && c <= '9') d = c - '0' + 52;
    else if (c == '-') d = 62;
    else if (c == '_') d = 63;
    else return std::nullopt;
    // At most 6 bits wait here before 6 more come in, so 12 bits are enough and the mask keeps the
    // shift from overflowing. For "TWE": T=19 and W=22 make 1238, and 1238 >> 4 is 77, "M"; E=4
    // then gives 1412, whose upper 8 of 10 bits are 97, "a".
    value = ((value << 6) | static_cast<unsigned>(d)) & 0xfff;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xff));
    }
  }
  // "TWE" ends with two spare bits that are 0 and passes; "TWF" would give the same bytes with
  // spare bits 01 and is refused, so each byte string has one accepted spelling.
  if ((value & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<fs::path> codex_home() {
  // A blank value counts as unset, but a value that passes is used as it stands, not trimmed.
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
  // Reached also when tokens exists but its access_token is missing or empty, so an API key alone
  // is enough.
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

std::optional<Json> id_token_claims(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) return std::nullopt;
  auto auth = codec::parse_ordered_json(*text);
  if (!auth || !auth->is_object()) return std::nullopt;
  auto tokens = auth->find("tokens");
  if (tokens == auth->end() || !tokens->is_object()) return std::nullopt;
  auto id = tokens->find("id_token");
  if (id == tokens->end() || !id->is_string()) return std::nullopt;
  // A reference into auth, and payload is a view of the same string: auth must stay alive and
  // unchanged until the decoding is done.
  const std::string& token = id->get_ref<const std::string&>();
  const auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  const auto second = token.find('.', first + 1);
  // For "aa.bbb.cc" the dots are at 2 and 6, so this takes 3 characters from 3, "bbb". Without a
  // second dot the rest of the token is taken.
  std::string_view payload = std::string_view(token).substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  while (payload.ends_with('=')) payload.remove_suffix(1);
  auto bytes = base64url(payload);
  if (!bytes) return std::nullopt;
  auto claims = codec::parse_ordered_json(*bytes);
  if (!claims) return std::nullopt;
  return *claims;
}

std::optional<CodexAccount> read_account() {
  auto home = codex_home();
  if (!home) return std::nullopt;
  const fs::path file = *home / "auth.json";
  // Checked before the claims, so that an id token left in a file without a usable key names no
  // account.
  if (!auth_has_key(file)) return std::nullopt;
  auto claims = id_token_claims(file);
  if (!claims || !claims->is_object()) return std::nullopt;
  // Both fields are optional on their own: a claim that is missing or has another type leaves its
  // field empty, and the account is still returned.
  CodexAccount account;
  if (auto email = claims->find("email"); email != claims->end() && email->is_string())
    account.email = email->get<std::string>();
  if (auto auth = claims->find(kPlanClaim); auth != claims->end() && auth->is_object()) {
    if (auto plan = auth->find("chatgpt_plan_type"); plan != auth->end() && plan->is_string())
      account.plan_type = plan->get<std::string>();
  }
  return account;
}

// The match is exact and case-sensitive. Callers must tell the text "none", a known free plan,
// from an empty result, which means no plan or one not listed here.
std::optional<std::string> plan_tier(const std::optional<std::string>& plan_type) {
  if (!plan_type) return std::nullopt;
  for (std::string_view paid : {"pro", "edu", "plus", "team", "business", "enterprise"})
    if (*plan_type == paid) return "paid";
  if (*plan_type == "free") return "none";
  return std::nullopt;
}

}  // namespace qm::codex_account
