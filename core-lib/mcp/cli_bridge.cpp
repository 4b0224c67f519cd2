/*
 * Runs an MCP server on a thread of this process and turns its tools into plain text for a command
 * line. A session writes JSON lines to one end of a socket pair and reads lines back until the
 * matching answer comes; listing and calling tools both go through that one exchange. Command
 * words become the arguments object with the help of the tool's input schema, and the answer is
 * rendered to text, with images written to files on the way. The session's read buffer and id
 * counter have no lock, so its calls must come one at a time.
 */
#include "mcp/cli_bridge.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/mcp_session.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"

namespace qm::cli_bridge {

namespace fs = std::filesystem;

// The error_code overloads make an unreadable folder count as absent instead of throwing. A
// relative start such as "a/b" is tried as "a/b", "a" and then "", which is the current directory,
// and goes no higher.
std::optional<fs::path> find_config_dir(const fs::path& start) {
  std::error_code ec;
  for (fs::path dir = start;; dir = dir.parent_path()) {
    std::vector<fs::path> present;
    for (auto name : config_service::kEditionConfigDirs)
      if (fs::is_directory(dir / name, ec)) present.push_back(dir / name);
    // The nearest level with a product folder settles the search: if none of its folders has a
    // config.json the answer is none, even when a parent folder has a complete one.
    if (!present.empty()) {
      for (const auto& candidate : present)
        if (fs::is_regular_file(candidate / "config.json", ec)) return candidate;
      return std::nullopt;
    }
    // The root is its own parent, and so is the empty path; without this test the loop would not
    // end.
    if (dir == dir.parent_path() || dir.empty()) return std::nullopt;
  }
}

// The session takes both descriptors before the thread starts, so an early return during the
// handshake lets the destructor stop the thread and close them. The order of the handshake is
// fixed: initialize, its answer, then the initialized notification.
Result<std::unique_ptr<ToolSession>> ToolSession::start_with(McpServer server) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return fail(Error::from_errno("Failed to create the tool pipe", errno));
  std::unique_ptr<ToolSession> session(new ToolSession);
  session->server_ = std::make_unique<McpServer>(std::move(server));
  session->client_fd_ = fds[0];
  session->server_fd_ = fds[1];
  // The thread holds a bare pointer to the server, which is valid because the destructor joins
  // before server_ is destroyed. The shutdown after serve returns gives the client end of file, so
  // a waiting request fails instead of blocking on a descriptor that is still open.
  session->server_thread_ = std::thread([server = session->server_.get(), fd = fds[1]] {
    (void)mcp_session::serve(*server, fd, fd);
    ::shutdown(fd, SHUT_WR);
  });
  nlohmann::json params = {{"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", "cli"}, {"version", "0.10.0"}}},
                           {"protocolVersion", mcp_server::kProtocolVersion}};
  auto init = session->request("initialize", params);
  if (!init) return fail(std::move(init.error()).context("the tool server did not start"));
  QM_TRY(session->send(json_rpc::notification_line("notifications/initialized")));
  return session;
}

// The order matters: ending the client's writing side gives the server thread end of input, the
// join waits for serve to return, and only then are the descriptors closed. Closing server_fd_
// earlier could let its number be reused while the thread still works on it.
ToolSession::~ToolSession() {
  if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_WR);
  if (server_thread_.joinable()) server_thread_.join();
  if (client_fd_ >= 0) ::close(client_fd_);
  if (server_fd_ >= 0) ::close(server_fd_);
}

// Adds the newline that ends a message, so callers pass the line without one. A write may take
// only part of the text, hence the loop over what remains; a signal (EINTR) just repeats the
// write.
Status ToolSession::send(const std::string& line) {
  std::string text = line + "\n";
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(client_fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno("Failed to write to the tool server", errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// One read may bring half a line or several, so bytes past the newline stay in buffer_ for the
// next call. With "a\r\nb\n" buffered, the first call gives "a" and the second "b" without reading
// again. None means end of file; an unfinished last line is not returned.
Result<std::optional<std::string>> ToolSession::read_line() {
  while (true) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    char chunk[8192];
    ssize_t n = ::read(client_fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::from_errno("Failed to read from the tool server", errno));
    }
    if (n == 0) return std::optional<std::string>();
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Sends one message and blocks until its answer arrives. Lines that are not JSON objects, or that
// carry no id or another id, are dropped, so server notifications in between do no harm. An answer
// without a "result" gives JSON null.
Result<nlohmann::json> ToolSession::request(std::string_view method, const nlohmann::json& params) {
  std::uint64_t id = next_id_++;
  QM_TRY(send(json_rpc::request_line(id, method, params)));
  while (true) {
    auto line = QM_TRY(read_line());
    if (!line) return fail("the tool server closed before answering {}", method);
    auto value = codec::parse_json_value(*line);
    if (!value || !value->is_object()) continue;
    auto it = value->find("id");
    if (it == value->end() || !(it->is_number_unsigned() || it->is_number_integer())) continue;
    // A negative id must be dropped before the unsigned comparison, since -1 would convert to the
    // largest 64-bit value.
    if (it->is_number_integer() && it->get<std::int64_t>() < 0) continue;
    if (it->get<std::uint64_t>() != id) continue;
    if (auto error = value->find("error"); error != value->end()) {
      std::string message;
      // The message stays empty when the error object has no text in "message"; the request still
      // fails.
      if (error->is_object())
        if (auto m = error->find("message"); m != error->end() && m->is_string())
          message = m->get<std::string>();
      return fail("{} failed: {}", method, message);
    }
    auto result = value->find("result");
    return result == value->end() ? nlohmann::json(nullptr) : *result;
  }
}

Result<std::vector<nlohmann::json>> ToolSession::list_tools() {
  auto result = QM_TRY(request("tools/list", nlohmann::json::object()));
  std::vector<nlohmann::json> tools;
  if (result.is_object())
    if (auto it = result.find("tools"); it != result.end() && it->is_array())
      for (const auto& tool : *it)
        tools.push_back(tool);
  auto name_of = [](const nlohmann::json& tool) {
    if (tool.is_object())
      if (auto it = tool.find("name"); it != tool.end() && it->is_string())
        return it->get<std::string>();
    return std::string();
  };
  // Records without a text name compare as "" and come first; the stable sort keeps the server's
  // order among equal names.
  std::stable_sort(
      tools.begin(), tools.end(),
      [&](const nlohmann::json& a, const nlohmann::json& b) { return name_of(a) < name_of(b); });
  return tools;
}

Result<nlohmann::json> ToolSession::call_tool(std::string_view name,
                                              const nlohmann::json& arguments) {
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  return request("tools/call", {{"name", name}, {"arguments", arguments}});
}

namespace {

std::string text_member(const nlohmann::json& object, std::string_view key,
                        std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The UTF-8 check comes before any parsing, so a file in another encoding is reported as such and
// not as broken JSON.
Result<std::string> read_text_file(const std::string& path) {
  auto read = file_text::read_all(path);
  if (!read) return fail("cannot read {}: {}", path, read.error().message());
  std::string text = std::move(*read);
  if (!unicode::is_valid_utf8(text))
    return fail("cannot read {}: stream did not contain valid UTF-8", path);
  return text;
}

Result<nlohmann::json> object_from_file(const std::string& path) {
  auto text = QM_TRY(read_text_file(path));
  return parse_arguments_object(unicode::trim_white_space(text), path);
}

// Strict decoder: the length must be a multiple of four, and whitespace or any other foreign
// character is refused. Each group of four characters gives 24 bits. "TWE=" has the values 19, 22,
// 4 and 0, which make 0x4D6100; one padding sign drops the last byte and leaves 4D 61. Empty input
// gives no bytes, not an error.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view data) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (data.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(data.size() / 4 * 3);
  for (std::size_t i = 0; i < data.size(); i += 4) {
    std::uint32_t chunk = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = data[i + j];
      std::uint32_t v = 0;
      if (c == '=') {
        // Padding may stand only in the last two places of the final group.
        if (i + 4 != data.size() || j < 2) return std::nullopt;
        ++padding;
      } else {
        // Once padding has begun, no data character may follow, so "TQ=A" is refused.
        if (padding) return std::nullopt;
        auto pos = kAlphabet.find(c);
        if (pos == std::string_view::npos) return std::nullopt;
        v = static_cast<std::uint32_t>(pos);
      }
      chunk = (chunk << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(chunk >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
  }
  return out;
}

}  // namespace

// The result points into the caller's vector, so it holds only while that vector is alive and
// unchanged.
const nlohmann::json* find_tool(const std::vector<nlohmann::json>& tools, std::string_view name) {
  for (const auto& tool : tools)
    if (tool.is_object())
      if (auto it = tool.find("name");
          it != tool.end() && it->is_string() && it->get<std::string>() == name)
        return &tool;
  return nullptr;
}

// Accepts "string" or a list made of "string" and optionally "null". ["string", "null"] is text,
// while ["string", "integer"] is not, because build_arguments must then try the value as JSON;
// ["null"] alone is not text either.
bool is_string_property(const nlohmann::json& property) {
  if (!property.is_object()) return false;
  auto it = property.find("type");
  if (it == property.end()) return false;
  if (it->is_string()) return it->get<std::string>() == "string";
  if (!it->is_array()) return false;
  bool has_string = false;
  for (const auto& t : *it) {
    if (!t.is_string()) return false;
    auto name = t.get<std::string>();
    if (name == "string")
      has_string = true;
    else if (name != "null")
      return false;
  }
  return has_string;
}

Result<nlohmann::json> parse_arguments_object(std::string_view text, std::string_view label) {
  auto value = codec::parse_json_value(text);
  if (!value) return fail("{} is not valid JSON: {}", label, value.error().display());
  if (!value->is_object())
    return fail("{} must be a JSON object of arguments, e.g. {{\"period\": \"2026-09\"}}", label);
  return std::move(*value);
}

// Tries the whole-object forms first and falls back to key=value words. The @file, inline JSON and
// "-" forms count only when they are the sole word, and -f only with exactly one word after it. No
// words at all give an empty object.
Result<nlohmann::json> build_arguments(const std::vector<std::string>& words,
                                       const std::optional<std::string>& stdin_text,
                                       const nlohmann::json& input_schema) {
  if (words.empty()) return nlohmann::json::object();
  if (words.size() == 2 && (words[0] == "-f" || words[0] == "--file"))
    return object_from_file(words[1]);
  if (words.size() == 1) {
    const std::string& word = words[0];
    // A lone "@" names no file and falls through to the key=value error.
    if (word.size() > 1 && word[0] == '@') return object_from_file(word.substr(1));
    // Leading blanks are skipped only to recognise the form; the parser still gets the whole word.
    std::string_view lead = word;
    while (!lead.empty() && (lead.front() == ' ' || lead.front() == '\t' || lead.front() == '\n' ||
                             lead.front() == '\r'))
      lead.remove_prefix(1);
    // A JSON array is a mistaken arguments object: say so rather than ask
    // for key=value.
    if (lead.starts_with("{") || lead.starts_with("["))
      return parse_arguments_object(word, "the argument");
    if (word == "-")
      return parse_arguments_object(unicode::trim_white_space(stdin_text.value_or("")), "stdin");
  }
  // Stays null when the schema lists no properties; each value is then tried as JSON first.
  const nlohmann::json* properties = nullptr;
  if (input_schema.is_object())
    if (auto it = input_schema.find("properties"); it != input_schema.end() && it->is_object())
      properties = &*it;
  nlohmann::json arguments = nlohmann::json::object();
  for (const auto& word : words) {
    // Only the first "=" splits, so "filter=a=b" gives the key "filter" and the value "a=b". A
    // repeated key keeps its last value.
    auto eq = word.find('=');
    if (eq == std::string::npos)
      return fail(
          "`{}` is not `key=value`. Pass arguments as key=value pairs, or write them as one JSON object to a file and pass `@<file>`.",
          word);
    std::string key = word.substr(0, eq);
    std::string value_text = word.substr(eq + 1);
    bool text_property = false;
    if (properties)
      if (auto it = properties->find(key); it != properties->end())
        text_property = is_string_property(*it);
    // Declared text is kept as typed: for such a property "year=2026" stays the string "2026".
    // Otherwise it becomes the number 2026, and a value that does not parse, such as "abc", is
    // kept as a string.
    if (text_property) {
      arguments[key] = value_text;
      continue;
    }
    auto parsed = codec::parse_json_value(value_text);
    arguments[key] = parsed ? std::move(*parsed) : nlohmann::json(value_text);
  }
  return arguments;
}

std::string tool_catalogue(const std::vector<nlohmann::json>& tools, std::string_view invocation) {
  std::string out;
  for (const auto& tool : tools) {
    std::string name = text_member(tool, "name", "?");
    std::string description(unicode::trim_white_space(text_member(tool, "description")));
    // Keeps the first sentence with its full stop. The space in the search text matters: "Reads
    // v1.2 files. Then more." becomes "Reads v1.2 files.", not "Reads v1."
    if (auto period = description.find(". "); period != std::string::npos)
      description.resize(period + 1);
    out += fmt::format("{:<32} {}\n", name, description);
  }
  out += fmt::format("\n{} tool help <name>   what a tool does and the arguments it takes\n",
                     invocation);
  return out;
}

std::string tool_help(const nlohmann::json& tool, std::string_view invocation) {
  std::string name = text_member(tool, "name", "?");
  std::string out = fmt::format("{}\n\n{}\n", name, text_member(tool, "description"));
  // The contains test must come first, since operator[] on a const object requires the key to
  // exist.
  const nlohmann::json* schema =
      tool.is_object() && tool.contains("inputSchema") ? &tool["inputSchema"] : nullptr;
  const nlohmann::json* properties = nullptr;
  if (schema && schema->is_object())
    if (auto it = schema->find("properties");
        it != schema->end() && it->is_object() && !it->empty())
      properties = &*it;
  if (properties) {
    std::vector<std::string> required;
    if (auto it = schema->find("required"); it != schema->end() && it->is_array())
      for (const auto& r : *it)
        if (r.is_string()) required.push_back(r.get<std::string>());
    out += "\nArguments:\n";
    for (const auto& [key, property] : properties->items()) {
      // The shown type is the schema's own word, a list joined with bars (["string", "null"] gives
      // "string|null"), "object" for anyOf or $ref, and "any" when nothing applies.
      std::string type = "any";
      auto t = property.is_object() ? property.find("type") : property.end();
      if (property.is_object() && t != property.end() && t->is_string()) {
        type = t->get<std::string>();
      } else if (property.is_object() && t != property.end() && t->is_array()) {
        std::vector<std::string> names;
        for (const auto& n : *t)
          if (n.is_string()) names.push_back(n.get<std::string>());
        type = fmt::format("{}", fmt::join(names, "|"));
      } else if (property.is_object() &&
                 (property.contains("anyOf") || property.contains("$ref"))) {
        type = "object";
      }
      bool is_required = std::find(required.begin(), required.end(), key) != required.end();
      out += fmt::format("  {} ({}, {})\n", key, type, is_required ? "required" : "optional");
      if (property.is_object())
        if (auto d = property.find("description"); d != property.end() && d->is_string()) {
          std::string_view rest = d->get_ref<const std::string&>();
          std::vector<std::string_view> pieces;
          while (true) {
            auto nl = rest.find('\n');
            pieces.push_back(rest.substr(0, nl));
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
          }
          // A description ending in a newline leaves an empty last piece, dropped here so that
          // help shows no blank line; empty lines in the middle stay.
          if (!pieces.empty() && pieces.back().empty()) pieces.pop_back();
          for (auto piece : pieces)
            out += fmt::format("      {}\n", unicode::trim_white_space(piece));
        }
    }
  } else {
    out += "\nTakes no arguments.\n";
  }
  out += fmt::format(
      "\nCall it:\n  {0} tool {1} key=value \u2026\n  {0} tool {1} '@.tmp/args-<session>.json'   (a JSON object of arguments, written first to a file of this session's own, since other sessions share .tmp/; the form for prose; quoted, since PowerShell reads a bare @ as splatting)\n",
      invocation, name);
  return out;
}

// Joins the content items with newlines. An item with a "text" string is shown as text whatever
// its type, and a non-object result gives empty text.
Result<std::string> render_tool_result(const nlohmann::json& result, std::string_view tool_name,
                                       std::uint32_t& image_counter) {
  std::string text;
  auto add = [&](std::string_view piece) {
    if (!text.empty()) text += '\n';
    text += piece;
  };
  if (result.is_object()) {
    if (auto content = result.find("content"); content != result.end() && content->is_array()) {
      for (const auto& item : *content) {
        if (!item.is_object()) continue;
        if (auto t = item.find("text"); t != item.end() && t->is_string()) {
          add(t->get_ref<const std::string&>());
        } else if (text_member(item, "type") == "image") {
          // Counted before saving and kept by the caller, so several images saved in the same
          // second get different file names. A failed save becomes a line of the output and does
          // not fail the call.
          ++image_counter;
          auto saved =
              save_tool_image(tool_name, image_counter, text_member(item, "mimeType", "image/png"),
                              text_member(item, "data"));
          add(saved
                  ? fmt::format("Image saved to {} (open it with the Read tool to see it)", *saved)
                  : fmt::format("An image came back and could not be saved: {}",
                                saved.error().display()));
        }
      }
    }
    // Structured content is only a stand-by for an answer that gave no text, so the same data is
    // not printed twice.
    if (text.empty())
      if (auto structured = result.find("structuredContent"); structured != result.end())
        text = codec::write_json_value(*structured, codec::JsonStyle::Pretty);
    // Checked last, so that the error carries the text collected above.
    if (auto flag = result.find("isError");
        flag != result.end() && flag->is_boolean() && flag->get<bool>())
      return fail(text.empty() ? std::string("the tool reported an error") : text);
  }
  return text;
}

Result<std::string> save_tool_image(std::string_view tool_name, std::uint32_t number,
                                    std::string_view mime_type, std::string_view base64_data) {
  auto bytes = decode_base64(base64_data);
  if (!bytes) return fail("the image is not valid base64");
  std::string extension;
  if (mime_type == "image/png")
    extension = "png";
  else if (mime_type == "image/jpeg" || mime_type == "image/jpg")
    extension = "jpg";
  else if (mime_type.starts_with("image/"))
    extension = std::string(mime_type.substr(6));
  else
    extension = "bin";
  std::time_t now = std::time(nullptr);
  // Local time to the second plus the number, as in "chart-20260901-101500-2.png" for the tool
  // "chart"; an existing file of that name is overwritten.
  std::string file_name =
      fmt::format("{}-{:%Y%m%d-%H%M%S}-{}.{}", tool_name, fmt::localtime(now), number, extension);
  std::vector<fs::path> folders;
  std::error_code ec;
  if (auto cwd = fs::current_path(ec); !ec) folders.push_back(cwd / ".tmp" / "tool-images");
  folders.push_back(fs::temp_directory_path(ec) / "tool-images");
  std::string last_failure = "no folder";
  // The first folder that takes the file wins; any failure moves on to the next, and only the last
  // one is reported.
  for (const auto& folder : folders) {
    fs::create_directories(folder, ec);
    if (ec) {
      last_failure = fmt::format("{}: {}", folder.string(), ec.message());
      continue;
    }
    fs::path file = folder / file_name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(bytes->data()),
                static_cast<std::streamsize>(bytes->size()));
    // Flushing before the path is returned brings out write errors that buffering would hide until
    // the stream closes.
    if (out && out.flush()) return file.string();
    last_failure = fmt::format("{}: {}", file.string(), std::strerror(errno));
  }
  return fail("no folder to write it to: {}", last_failure);
}

}  // namespace qm::cli_bridge
