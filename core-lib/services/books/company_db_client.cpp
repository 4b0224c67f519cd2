/*
 * Sends one JSON request to the company database with the person's session token and turns the
 * answer into a value or a typed error. call_company_db runs the loop, and classify_answer judges
 * each answer without doing any input or output, so the loop alone decides about waiting and
 * trying again. A rejected token leads to one wait for a newer session, and a short busy notice to
 * one pause. The session itself belongs to company_session; this code only reads it and asks for
 * its refresh. error_reason then words an error for the reader.
 */
#include "services/books/company_db_client.hpp"

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "services/books/company_session.hpp"
#include "utils/http_client.hpp"

namespace qm::company_db_client {
using nlohmann::json;

namespace {

CompanyDbError error_of(ErrorKind kind, std::string message = {}, long status = 0) {
  CompanyDbError e;
  e.kind = kind;
  e.message = std::move(message);
  e.status = status;
  return e;
}

// Accepts an object with "workspace_id" and "name" or a two-string array for each item. It is all
// or nothing: one item of another shape empties the whole list, so a caller never sees a partial
// choice.
std::vector<Workspace> read_workspaces(const json& list) {
  std::vector<Workspace> out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (item.is_object() && item.value("workspace_id", json()).is_string() && item.value("name", json()).is_string()) {
      out.push_back({item["workspace_id"].get<std::string>(), item["name"].get<std::string>()});
    } else if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
      out.push_back({item[0].get<std::string>(), item[1].get<std::string>()});
    } else {
      return {};
    }
  }
  return out;
}

// Null stands for a body that isn't JSON. The type checks in the callers then treat it like an
// answer without details.
json parse_or_null(std::string_view body) {
  auto value = codec::parse_json_value(body);
  return value ? std::move(*value) : json();
}

}  // namespace

std::string error_reason(const CompanyDbError& error) {
  switch (error.kind) {
    case ErrorKind::NotSignedIn:
      return "not signed in: the person signs in to the app (Account), and the database is then searched";
    case ErrorKind::Forbidden:
      return fmt::format("not allowed (403): {}", error.message);
    case ErrorKind::WorkspaceAmbiguous:
      return "the person belongs to several firms with the data layer: ask which one by card, then call again "
             "with `workspace_id`";
    case ErrorKind::NotFound:
      // The one kind with an empty text, so callers have to tell it apart by its kind.
      return "";
    case ErrorKind::MarketNotCovered:
      return fmt::format("market not covered yet: {}", error.message);
    case ErrorKind::Busy:
      return fmt::format("busy (429); try again in {} seconds",
                         error.retry_after ? std::to_string(*error.retry_after) : std::string("a few"));
    // Failed shares the return after the switch, where the status and message are shown.
    case ErrorKind::Failed:
      break;
  }
  return fmt::format("failed ({}): {}", error.status, error.message);
}

std::string company_db_url() {
  const char* set = std::getenv("ZEL_COMPANY_DB_URL");
  // A variable that is set but empty counts as unset.
  if (set != nullptr && *set != '\0') return set;
  return std::string(kBuiltInUrl);
}

// Meant for a single path segment or query value, not a whole address, since "/" becomes "%2F" and
// "?" becomes "%3F".
std::string percent_encode(std::string_view text) {
  std::string out;
  // Unsigned bytes keep the isalnum call valid for values above 127. The extra bound stops a
  // locale from passing such bytes as letters, so "é" in UTF-8 always becomes "%C3%A9".
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 && c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Classified classify_answer(long status, std::string_view body, bool token_refreshed) {
  Classified out;
  if (status >= 200 && status <= 299) {
    // Success depends on the status alone: an empty or non-JSON body still counts as Ok, with null
    // as its value.
    out.value = parse_or_null(body);
    return out;
  }
  out.kind = Classified::Kind::Error;
  const json parsed = parse_or_null(body);
  // value() throws on anything but an object, hence the type check before each use. Code and
  // message end up empty when the body lacks them.
  const json error = parsed.is_object() ? parsed.value("error", json()) : json();
  const std::string code = error.is_object() && error.value("code", json()).is_string() ? error["code"].get<std::string>() : "";
  const std::string message =
      error.is_object() && error.value("message", json()).is_string() ? error["message"].get<std::string>() : "";
  switch (status) {
    case 401:
      // The first 401 asks the caller for a newer token. Once token_refreshed is set, another 401
      // is final, which keeps the caller from looping.
      if (!token_refreshed) {
        out.kind = Classified::Kind::WantsToken;
        return out;
      }
      out.error = error_of(ErrorKind::NotSignedIn);
      return out;
    case 403:
      out.error = error_of(ErrorKind::Forbidden, message, status);
      return out;
    case 404:
      if (code == "not_found") {
        out.error = error_of(ErrorKind::NotFound, message, status);
        return out;
      }
      if (code == "market_not_covered") {
        out.error = error_of(ErrorKind::MarketNotCovered, message, status);
        return out;
      }
      // A 404 with any other code, such as one for an unknown path, is reported as a general
      // failure and not as a missing record.
      break;
    case 409:
      if (code == "workspace_ambiguous") {
        out.error = error_of(ErrorKind::WorkspaceAmbiguous, message, status);
        out.error.workspaces = read_workspaces(error.value("workspaces", json()));
        return out;
      }
      break;
    case 429: {
      out.error = error_of(ErrorKind::Busy, message, status);
      const json after = error.is_object() ? error.value("retry_after", json()) : json();
      // A negative, fractional or missing wait leaves retry_after unset, and call_company_db then
      // doesn't retry.
      if (after.is_number_unsigned() || (after.is_number_integer() && after.get<long long>() >= 0))
        out.error.retry_after = after.get<long long>();
      return out;
    }
    default:
      break;
  }
  // Without a message from the service, the first 200 bytes of the raw body give the reader
  // something to go on.
  out.error = error_of(ErrorKind::Failed, message.empty() ? std::string(body.substr(0, 200)) : message, status);
  return out;
}

// Blocks the calling thread. Each of the two flags allows one repeat, so a call sends at most
// three requests: the first, one after a token refresh and one after a busy pause.
std::expected<json, CompanyDbError> call_company_db(std::string_view base, std::string_view path,
                                                    const std::optional<json>& body, const CallOptions& options) {
  auto session = company_session::current_session();
  if (!session) return std::unexpected(error_of(ErrorKind::NotSignedIn));
  bool refreshed = false;
  bool retried_busy = false;
  while (true) {
    http_client::Request request;
    // The presence of a body alone chooses the method; a JSON null passed as the body still makes
    // a POST.
    request.method = body ? "POST" : "GET";
    // Joined as they are, so the slash between them must come from base or path.
    request.url = fmt::format("{}{}", base, path);
    request.headers.push_back(fmt::format("Authorization: Bearer {}", session->access_token));
    if (body) {
      request.body = codec::write_json_value(*body);
      request.content_type = "application/json";
    }
    request.options.connect_timeout = options.request_limit;
    request.options.total_timeout = options.request_limit;
    auto answer = http_client::send(std::move(request));
    // No answer at all, as opposed to an error status, ends the call at once without a retry.
    if (!answer)
      return std::unexpected(error_of(
          ErrorKind::Failed, fmt::format("the company database is not reachable: {}", answer.error().display())));
    const Classified classified = classify_answer(answer->status, answer->body, refreshed);
    if (classified.kind == Classified::Kind::Ok) return classified.value;
    if (classified.kind == Classified::Kind::WantsToken) {
      company_session::raise_refresh();
      const auto since = std::chrono::steady_clock::now();
      while (true) {
        // Checked before each look at the session, so a refresh_wait of zero gives up immediately.
        // The steady clock keeps the limit unaffected by changes to the system time.
        if (std::chrono::steady_clock::now() - since >= options.refresh_wait)
          return std::unexpected(error_of(ErrorKind::NotSignedIn));
        auto fresh = company_session::current_session();
        // The session in hand was just rejected, so only a higher generation will do: after a 401
        // with generation 4, the loop waits for 5 or more. Without this test the same token would
        // be sent again.
        if (fresh && fresh->generation > session->generation) {
          session = std::move(fresh);
          refreshed = true;
          break;
        }
        std::this_thread::sleep_for(options.refresh_poll);
      }
      continue;
    }
    const CompanyDbError& error = classified.error;
    // With a limit of 10 seconds, a notice of 5 is waited out once, while one of 30 goes straight
    // back to the caller with its retry_after. So does a second busy answer.
    if (error.kind == ErrorKind::Busy && error.retry_after && *error.retry_after <= options.longest_busy_wait &&
        !retried_busy) {
      retried_busy = true;
      std::this_thread::sleep_for(std::chrono::seconds(*error.retry_after));
      continue;
    }
    return std::unexpected(error);
  }
}

}  // namespace qm::company_db_client
