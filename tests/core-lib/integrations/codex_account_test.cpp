// Codex's sign-in as the agent routes read it: whether auth.json holds a key,
// the account its id token names, and the plan tier.

#include <fstream>
#include <optional>

#include "integrations/codex_account.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

// {"email":"x@y.z", <plan claim>:{"chatgpt_plan_type":"plus"}}
constexpr const char* kFullPayload =
    "eyJlbWFpbCI6InhAeS56IiwiaHR0cHM6Ly9hcGkub3BlbmFpLmNvbS9hdXRoIjp7ImNoYXRncHRfcGxhbl90eXBlIjoicGx1cyJ9fQ";
// {<plan claim>:{"chatgpt_plan_type":"free"}}
constexpr const char* kNoEmailPayload =
    "eyJodHRwczovL2FwaS5vcGVuYWkuY29tL2F1dGgiOnsiY2hhdGdwdF9wbGFuX3R5cGUiOiJmcmVlIn19";
// {"email":"a@b.c"}
constexpr const char* kNoClaimPayload = "eyJlbWFpbCI6ImFAYi5jIn0";
// {"email":"q0?>>"}: its URL-safe form holds a "-"
constexpr const char* kDashPayload = "eyJlbWFpbCI6InEwPz4-In0";

// The fixture points CODEX_HOME at a folder under the test's own root, so the calls that take no
// path, read_auth_json and read_account, find the auth.json that the helpers below write. Each
// write replaces the file, and a test can go through several sign-ins in a row.
class CodexAccountTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(home());
    // Set here and not in an initializer, because the value comes from home(), which builds on
    // root(), and the base class has to run its SetUp first.
    codex_home_.emplace("CODEX_HOME", home().string());
  }
  fs::path home() const { return root() / "codex-home"; }
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the next read.
  void write_auth(const std::string& text) const { std::ofstream(home() / "auth.json") << text; }
  // Both values go into the JSON unescaped, so neither may hold a quote or a backslash. An empty
  // access gives a file with an id token but no key.
  void write_token(const std::string& id_token, const std::string& access = "at") const {
    write_auth(R"({"tokens":{"access_token":")" + access + R"(","id_token":")" + id_token + R"("}})");
  }
  std::optional<test::ScopedEnv> codex_home_;
};

// Either credential is enough by itself. A value of the wrong JSON type (7, an array, a string for
// tokens), text that is not JSON and a file that does not exist all read as "no key" and not as a
// failure.
TEST_F(CodexAccountTest, AKeyIsAnAccessTokenOrAnApiKeyThatIsNotEmpty) {
  struct Case {
    const char* auth;
    bool has_key;
  } cases[] = {
      {R"({"OPENAI_API_KEY":"sk-1"})", true},
      {R"({"tokens":{"access_token":"a"}})", true},
      {R"({"tokens":{"access_token":""}})", false},
      {R"({"tokens":{"access_token":""},"OPENAI_API_KEY":""})", false},
      {R"({"tokens":{"access_token":7},"OPENAI_API_KEY":["k"]})", false},
      {R"({"tokens":"a"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    write_auth(c.auth);
    EXPECT_EQ(codex_account::auth_has_key(home() / "auth.json"), c.has_key) << c.auth;
  }
  EXPECT_FALSE(codex_account::auth_has_key(home() / "missing.json"));
}

// Being signed in and having an account are separate answers: with no id token there is nothing to
// take an email or plan from.
TEST_F(CodexAccountTest, AnApiKeyAloneIsSignedInWithoutAnAccount) {
  write_auth(R"({"OPENAI_API_KEY":"sk-1"})");
  EXPECT_EQ(codex_account::read_auth_json(), codex_account::SignIn::SignedIn);
  EXPECT_FALSE(codex_account::read_account());
}

// Email and plan are optional each on its own, so a token that lacks one still gives an account
// with the other. Just the middle part of the token has to decode: "h" is one character, which no
// base64 text can be, and the account is read all the same.
TEST_F(CodexAccountTest, TheIdTokenNamesTheEmailAndPlan) {
  write_token(std::string("h.") + kFullPayload + ".sig");
  auto account = codex_account::read_account();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "x@y.z");
  EXPECT_EQ(account->plan_type, "plus");
  EXPECT_EQ(codex_account::plan_tier(account->plan_type), "paid");

  write_token(std::string("h.") + kNoEmailPayload + ".sig");
  account = codex_account::read_account();
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->email);
  EXPECT_EQ(account->plan_type, "free");

  write_token(std::string("h.") + kNoClaimPayload + ".sig");
  account = codex_account::read_account();
  ASSERT_TRUE(account);
  EXPECT_EQ(account->email, "a@b.c");
  EXPECT_FALSE(account->plan_type);

  // No access token: no key, so no account even with a good id token.
  write_token(std::string("h.") + kFullPayload + ".sig", "");
  EXPECT_FALSE(codex_account::read_account());
}

TEST_F(CodexAccountTest, OnlyUnpaddedOrPaddedUrlSafePayloadsDecode) {
  // The JSON has 17 bytes, which make 23 characters, so a single "=" fills the last group of four.
  const std::string padded = std::string(kNoClaimPayload) + "=";
  std::string standard = kDashPayload;
  // "-" and "+" stand for the same value, 62, in the two alphabets, so this token differs from the
  // accepted one in its alphabet alone.
  standard.replace(standard.find('-'), 1, "+");
  std::string loose_bits = kNoClaimPayload;
  // "0" is value 52 (110100) and "1" is 53 (110101). A lenient decoder would drop the extra bit
  // and return the same 17 bytes, so this row pins the strict reading.
  loose_bits.back() = '1';  // the last character's two unused bits are not zero
  // "decodes" covers two steps, base64 and then JSON: the last row is good base64, but its text
  // does not parse. The row with "=" inside shows that padding counts at the end alone.
  struct Case {
    std::string token;
    bool decodes;
  } cases[] = {
      {std::string("h.") + kNoClaimPayload + ".s", true},
      {"h." + padded + ".s", true},
      {std::string("h.") + kDashPayload + ".s", true},
      {std::string("h.") + kNoClaimPayload, true},  // no second ".": the rest is the payload
      {"h." + standard + ".s", false},
      {"h." + loose_bits + ".s", false},
      {"h.eyJ=lbWFp.s", false},
      {"no-dots-at-all", false},
      {"h.bm90IGpzb24.s", false},  // "not json"
  };
  const fs::path file = home() / "auth.json";
  for (const auto& c : cases) {
    write_token(c.token);
    EXPECT_EQ(codex_account::id_token_claims(file).has_value(), c.decodes) << c.token;
  }
  write_token(std::string("h.") + kDashPayload + ".s");
  // The value is compared too, as a wrong mapping of "-" could still give JSON that parses.
  EXPECT_EQ(codex_account::id_token_claims(file)->value("email", ""), "q0?>>");
}

// The tier "none" is a string of its own, the answer for "free". An unknown, empty or absent plan
// gives nullopt instead, and "Plus" shows that case matters.
TEST(CodexPlanTier, PaidFreeOrNoTierByExactName) {
  struct Case {
    std::optional<std::string> plan;
    std::optional<std::string> tier;
  } cases[] = {
      {"enterprise", "paid"}, {"pro", "paid"}, {"edu", "paid"},   {"team", "paid"},  {"business", "paid"},
      {"plus", "paid"},       {"free", "none"}, {"Plus", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(codex_account::plan_tier(c.plan), c.tier) << c.plan.value_or("(none)");
}

}  // namespace
}  // namespace qm
