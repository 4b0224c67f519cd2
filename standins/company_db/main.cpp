// A stand-in for the maker's company database, built as `company-db`. It
// speaks the requests the daemon's company look-up sends, with Bearer
// tokens, from rows kept in a JSON file.
//
//   company-db serve --port 0 --rows FILE [--token TOKEN]...
//
// It prints its base address ("http://127.0.0.1:PORT") on one line, then
// serves until it is stopped. Every token given with --token is accepted
// (default "good-token"); any other answers 401.
//
// The rows file: {"companies": [row, ...], "changes": [row with "seq", ...],
// "sources": any JSON}. Requests:
//   GET  /v1/companies/{market}/{id}   the row "MARKET:id" (market any case)
//   GET  /v1/companies?domain=D        the row whose "domain" is D
//   POST /v1/search                    "markets", "name" (part, any case),
//                                      "limit", "cursor" (an offset);
//                                      {"results", "total", "total_exact",
//                                      "next_cursor" while more are left}
//   POST /v1/changes                   "ids", "since" (a seq): the changes of
//                                      those ids after it, "next_cursor"
//   GET  /v1/sources                   the file's "sources"
//
// For tests:
//   POST /test/script    {"status": N, "body": JSON, "delay_ms": N}: the next
//                        request of the API answers that (a queue)
//   GET  /test/requests  every API request so far: "method", "path", "body",
//                        "authorization"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

struct Scripted {
  int status = 200;
  json body;
  int delay_ms = 0;
};

struct Store {
  std::mutex lock;
  json rows;
  std::set<std::string> tokens;
  std::deque<Scripted> script;
  json requests = json::array();
};

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

json error_body(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

const json& list_of(const json& rows, const char* key) {
  static const json empty = json::array();
  auto found = rows.find(key);
  return found != rows.end() && found->is_array() ? *found : empty;
}

// Records the request, checks its token, plays a scripted answer. True when
// the request was answered here.
bool intercept(Store& store, const httplib::Request& req, httplib::Response& res) {
  std::optional<Scripted> scripted;
  bool allowed = false;
  {
    std::lock_guard held(store.lock);
    const std::string auth = req.get_header_value("Authorization");
    store.requests.push_back({{"method", req.method},
                              {"path", req.target},
                              {"body", req.body},
                              {"authorization", auth}});
    allowed = auth.starts_with("Bearer ") && store.tokens.contains(auth.substr(7));
    if (!store.script.empty()) {
      scripted = store.script.front();
      store.script.pop_front();
    }
  }
  if (scripted) {
    if (scripted->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scripted->delay_ms));
    if (scripted->status != 0) {
      res.status = scripted->status;
      res.set_content(scripted->body.is_string() ? scripted->body.get<std::string>() : scripted->body.dump(),
                      "application/json");
      return true;
    }
  }
  if (!allowed) {
    answer(res, 401, error_body("unauthorized", "sign in again"));
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "serve") {
    std::cerr << "usage: company-db serve --port N --rows FILE [--token T]...\n";
    return 2;
  }
  int port = 0;
  Store store;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--port") port = std::stoi(args[i + 1]);
    else if (args[i] == "--token") store.tokens.insert(args[i + 1]);
    else if (args[i] == "--rows") {
      std::ifstream in(args[i + 1]);
      std::stringstream text;
      text << in.rdbuf();
      store.rows = json::parse(text.str(), nullptr, false);
      if (store.rows.is_discarded()) {
        std::cerr << "company-db: the rows file is not JSON\n";
        return 2;
      }
    }
  }
  if (store.tokens.empty()) store.tokens.insert("good-token");

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };

  server.Get(R"(/v1/companies/([^/]+)/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (intercept(store, req, res)) return;
    const std::string id = upper(req.matches[1].str()) + ":" + req.matches[2].str();
    std::lock_guard held(store.lock);
    for (const auto& row : list_of(store.rows, "companies"))
      if (row.value("id", "") == id) return answer(res, 200, row);
    answer(res, 404, error_body("not_found", "no company " + id));
  });
  server.Get("/v1/companies", [&](const httplib::Request& req, httplib::Response& res) {
    if (intercept(store, req, res)) return;
    const std::string domain = req.get_param_value("domain");
    std::lock_guard held(store.lock);
    for (const auto& row : list_of(store.rows, "companies"))
      if (row.value("domain", "") == domain) return answer(res, 200, row);
    answer(res, 404, error_body("not_found", "no company at " + domain));
  });
  server.Post("/v1/search", [&](const httplib::Request& req, httplib::Response& res) {
    if (intercept(store, req, res)) return;
    const json query = json::parse(req.body, nullptr, false);
    if (!query.is_object()) return answer(res, 400, error_body("bad_request", "the body is not an object"));
    std::set<std::string> markets;
    for (const auto& m : query.value("markets", json::array())) markets.insert(lower(m.get<std::string>()));
    const std::string name = lower(query.value("name", ""));
    const std::size_t limit = query.value("limit", 25U);
    const std::size_t from = std::stoul(query.value("cursor", std::string("0")));
    std::vector<json> found;
    {
      std::lock_guard held(store.lock);
      for (const auto& row : list_of(store.rows, "companies")) {
        if (!markets.empty() && !markets.contains(lower(row.value("country", "")))) continue;
        if (!name.empty() && lower(row.value("name", "")).find(name) == std::string::npos) continue;
        found.push_back(row);
      }
    }
    json page = json::array();
    for (std::size_t i = from; i < found.size() && page.size() < limit; ++i) page.push_back(found[i]);
    json out = {{"results", page}, {"total", found.size()}, {"total_exact", found.size() < 1000}};
    if (from + page.size() < found.size()) out["next_cursor"] = std::to_string(from + page.size());
    answer(res, 200, out);
  });
  server.Post("/v1/changes", [&](const httplib::Request& req, httplib::Response& res) {
    if (intercept(store, req, res)) return;
    const json query = json::parse(req.body, nullptr, false);
    std::set<std::string> ids;
    for (const auto& id : query.value("ids", json::array())) ids.insert(id.get<std::string>());
    const long since = query.contains("since") ? std::stol(query["since"].get<std::string>()) : 0;
    json changes = json::array();
    long last = since;
    std::lock_guard held(store.lock);
    for (const auto& row : list_of(store.rows, "changes")) {
      const long seq = row.value("seq", 0L);
      if (seq <= since || !ids.contains(row.value("id", ""))) continue;
      changes.push_back(row);
      last = std::max(last, seq);
    }
    answer(res, 200, {{"changes", changes}, {"next_cursor", std::to_string(last)}});
  });
  server.Get("/v1/sources", [&](const httplib::Request& req, httplib::Response& res) {
    if (intercept(store, req, res)) return;
    std::lock_guard held(store.lock);
    answer(res, 200, store.rows.value("sources", json::object()));
  });
  server.Post("/test/script", [&](const httplib::Request& req, httplib::Response& res) {
    const json step = json::parse(req.body, nullptr, false);
    std::lock_guard held(store.lock);
    store.script.push_back({step.value("status", 200), step.value("body", json()), step.value("delay_ms", 0)});
    answer(res, 200, {{"ok", true}});
  });
  server.Get("/test/requests", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard held(store.lock);
    answer(res, 200, store.requests);
  });

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) {
    std::cerr << "company-db: could not listen\n";
    return 1;
  }
  std::cout << "http://127.0.0.1:" << bound << std::endl;
  server.listen_after_bind();
  return 0;
}
