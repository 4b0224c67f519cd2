#include "commands/command_table.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "codec/error_text.hpp"

namespace qm::command_table {
namespace {

struct KindName {
  std::string_view name;
  ValueKind kind;
};
constexpr KindName kKinds[] = {
    {"whole", ValueKind::Whole},   {"signed", ValueKind::Signed}, {"u16", ValueKind::U16},
    {"number", ValueKind::Number}, {"flag", ValueKind::Flag},     {"texts", ValueKind::Texts},
    {"wholes", ValueKind::Wholes}, {"bytes", ValueKind::Bytes},   {"object", ValueKind::Object},
    {"any", ValueKind::Any},
};

std::string found_text(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return codec::describe_bool(v.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return codec::describe_integer(v.dump());
    case nlohmann::json::value_t::number_float:
      return codec::describe_float(codec::display_float(v.get<double>()));
    case nlohmann::json::value_t::string:
      return codec::describe_string(v.get<std::string>());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

/// Checks one value against its kind; the mismatch's description otherwise.
std::optional<std::string> mismatch(const nlohmann::json& v, ValueKind kind) {
  auto whole_in = [&](std::string_view expected, std::int64_t lo, std::uint64_t hi) -> std::optional<std::string> {
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > hi) return codec::invalid_value_text(found_text(v), expected);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      const std::int64_t n = v.get<std::int64_t>();
      if (n < lo || (n > 0 && static_cast<std::uint64_t>(n) > hi))
        return codec::invalid_value_text(found_text(v), expected);
      return std::nullopt;
    }
    return codec::invalid_type_text(found_text(v), expected);
  };
  auto list_of = [&](std::string_view expected, auto element) -> std::optional<std::string> {
    if (!v.is_array()) return codec::invalid_type_text(found_text(v), expected);
    for (const auto& e : v)
      if (auto bad = element(e)) return bad;
    return std::nullopt;
  };
  switch (kind) {
    case ValueKind::Text:
      if (v.is_string()) return std::nullopt;
      return codec::invalid_type_text(found_text(v), "a string");
    case ValueKind::Whole:
      return whole_in("u64", 0, UINT64_MAX);
    case ValueKind::Signed:
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return codec::invalid_value_text(found_text(v), "i64");
      return whole_in("i64", INT64_MIN, UINT64_MAX);
    case ValueKind::U16:
      return whole_in("u16", 0, 65535);
    case ValueKind::Number:
      if (v.is_number()) return std::nullopt;
      return codec::invalid_type_text(found_text(v), "f64");
    case ValueKind::Flag:
      if (v.is_boolean()) return std::nullopt;
      return codec::invalid_type_text(found_text(v), "a boolean");
    case ValueKind::Texts:
      return list_of("a sequence", [](const nlohmann::json& e) { return mismatch(e, ValueKind::Text); });
    case ValueKind::Wholes:
      return list_of("a sequence", [](const nlohmann::json& e) { return mismatch(e, ValueKind::Whole); });
    case ValueKind::Bytes:
      return list_of("a sequence", [](const nlohmann::json& e) -> std::optional<std::string> {
        if (!e.is_number_integer() && !e.is_number_unsigned())
          return codec::invalid_type_text(found_text(e), "u8");
        if (e.is_number_integer() && (e.get<std::int64_t>() < 0 || e.get<std::int64_t>() > 255))
          return codec::invalid_value_text(found_text(e), "u8");
        return std::nullopt;
      });
    case ValueKind::Object:
      if (v.is_object()) return std::nullopt;
      return codec::invalid_type_text(found_text(v), "a map");
    case ValueKind::Any:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<Param>> parse_params(std::string_view text) {
  std::vector<Param> out;
  while (!ascii::trim(text).empty()) {
    const auto comma = text.find(',');
    std::string_view piece = ascii::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    Param p;
    if (piece.ends_with('?')) {
      p.optional = true;
      piece.remove_suffix(1);
    }
    const auto colon = piece.find(':');
    p.key = std::string(piece.substr(0, colon));
    if (p.key.empty()) return fail(std::string(piece));
    if (colon != std::string_view::npos) {
      const auto kind = piece.substr(colon + 1);
      bool known = false;
      for (const auto& k : kKinds) {
        if (k.name == kind) {
          p.kind = k.kind;
          known = true;
        }
      }
      if (!known) return fail(std::string(piece));
    }
    out.push_back(std::move(p));
  }
  return out;
}

const std::vector<Command>& commands() {
  static const std::vector<Command> all = [] {
    std::vector<Command> out;
    for (const auto& row : command_rows()) {
      // The list is ours and tested; a row that does not parse has no parameters.
      auto params = parse_params(row.params);
      out.push_back({row.name, row.run, params ? std::move(*params) : std::vector<Param>{}});
    }
    return out;
  }();
  return all;
}

const Command* find(std::string_view name) {
  for (const auto& c : commands())
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

std::optional<std::string> Args::optional_text(std::size_t i) const {
  if (!present(i)) return std::nullopt;
  return values_.at(i).get<std::string>();
}

std::vector<std::string> Args::texts(std::size_t i) const {
  std::vector<std::string> out;
  if (!present(i)) return out;
  for (const auto& v : values_.at(i)) out.push_back(v.get<std::string>());
  return out;
}

Result<Args> read_args(const Command& command, const nlohmann::json& payload) {
  std::vector<nlohmann::json> values;
  values.reserve(command.params.size());
  for (const auto& p : command.params) {
    auto refuse = [&](std::string reason) {
      return fail(
          fmt::format("invalid args `{}` for command `{}`: {}", p.key, command.name, reason));
    };
    const nlohmann::json* value = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(p.key);
      if (it != payload.end()) value = &*it;
    }
    if (value == nullptr || (p.optional && value->is_null())) {
      if (!p.optional) return refuse(fmt::format("command {} missing required key {}", command.name, p.key));
      values.emplace_back(nullptr);
      continue;
    }
    if (auto bad = mismatch(*value, p.kind)) return refuse(*bad);
    values.push_back(*value);
  }
  return Args(std::move(values));
}

}  // namespace qm::command_table
