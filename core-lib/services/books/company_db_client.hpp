#pragma once
// The daemon as a client of the company database: one request with the data
// session's token (never logged), its answer classified, one wait for a
// fresh token after a refusal, one retry after a short "busy", and the
// reasons callers show when a request fails.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::company_db_client {

/// The maker's look-up service, unless ZEL_COMPANY_DB_URL names another.
inline constexpr std::string_view kBuiltInUrl = "https://companies.quillmere.app";

struct Workspace {
  std::string workspace_id;
  std::string name;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

enum class ErrorKind { NotSignedIn, Forbidden, WorkspaceAmbiguous, NotFound, MarketNotCovered, Busy, Failed };

struct CompanyDbError {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
  long status = 0;
  std::optional<long long> retry_after;
  std::vector<Workspace> workspaces;
};

/// The text callers put in "why".
std::string error_reason(const CompanyDbError& error);
std::string company_db_url();
/// Every byte but ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

/// What one answer says: its value, a fresh token wanted, or an error.
struct Classified {
  enum class Kind { Ok, WantsToken, Error } kind = Kind::Ok;
  nlohmann::json value;
  CompanyDbError error;
};
Classified classify_answer(long status, std::string_view body, bool token_refreshed);

struct CallOptions {
  std::chrono::milliseconds request_limit{30'000};
  /// How long a refused token waits for the application's fresh one.
  std::chrono::milliseconds refresh_wait{15'000};
  std::chrono::milliseconds refresh_poll{250};
  /// The longest "retry after" honoured, in seconds.
  long long longest_busy_wait = 20;
};

/// GET (no body) or POST (a JSON body) of base + path.
std::expected<nlohmann::json, CompanyDbError> call_company_db(std::string_view base, std::string_view path,
                                                              const std::optional<nlohmann::json>& body,
                                                              const CallOptions& options = {});

}  // namespace qm::company_db_client
