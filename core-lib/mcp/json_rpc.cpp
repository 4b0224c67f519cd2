/*
 * Converts between JSON-RPC 2.0 messages and their text lines through the codec's field
 * descriptions. Incoming text is decoded into one message type with the keys of requests and
 * answers alike, while each outgoing kind has its own small struct, filled in by the matching line
 * function. The returned text has no line ending added here; ToolSession::send, for one, appends
 * it.
 */
#include "mcp/json_rpc.hpp"

#include "codec/codec.hpp"

namespace qm {
namespace {

// Members are filled by position in error_line (code, message, data), so their order here must
// match that call; the description below lists the keys separately, with "data" before "message".
struct RpcErrorObject {
  int code = 0;
  std::string message;
  std::optional<nlohmann::json> data;
};

// Fields are declared in byte order, so the lines read like sorted objects.
struct RpcResultOut {
  nlohmann::json id;
  std::string jsonrpc = "2.0";
  nlohmann::json result;
};

struct RpcErrorOut {
  RpcErrorObject error;
  nlohmann::json id;
  std::string jsonrpc = "2.0";
};

// Serves requests and notifications alike; the optional members tell them apart.
struct RpcRequestOut {
  std::optional<nlohmann::json> id;
  std::string jsonrpc = "2.0";
  std::string method;
  std::optional<nlohmann::json> params;
};

}  // namespace

namespace codec {

template <>
struct Describe<RpcMessage> {
  static constexpr std::string_view name = "RpcMessage";
  static constexpr auto fields =
      std::make_tuple(field("jsonrpc", &RpcMessage::jsonrpc), field("id", &RpcMessage::id),
                      field("method", &RpcMessage::method), field("params", &RpcMessage::params),
                      field("result", &RpcMessage::result), field("error", &RpcMessage::error));
};

template <>
struct Describe<RpcErrorObject> {
  static constexpr std::string_view name = "RpcErrorObject";
  static constexpr auto fields = std::make_tuple(
      field("code", &RpcErrorObject::code), field("data", &RpcErrorObject::data).skip_if_none(),
      field("message", &RpcErrorObject::message));
};

template <>
struct Describe<RpcResultOut> {
  static constexpr std::string_view name = "RpcResultOut";
  static constexpr auto fields =
      std::make_tuple(field("id", &RpcResultOut::id), field("jsonrpc", &RpcResultOut::jsonrpc),
                      field("result", &RpcResultOut::result));
};

template <>
struct Describe<RpcErrorOut> {
  static constexpr std::string_view name = "RpcErrorOut";
  static constexpr auto fields =
      std::make_tuple(field("error", &RpcErrorOut::error), field("id", &RpcErrorOut::id),
                      field("jsonrpc", &RpcErrorOut::jsonrpc));
};

template <>
struct Describe<RpcRequestOut> {
  static constexpr std::string_view name = "RpcRequestOut";
  // Without skip_if_none on "id", a notification would not differ from a request by the missing
  // key, which is how JSON-RPC marks it.
  static constexpr auto fields = std::make_tuple(
      field("id", &RpcRequestOut::id).skip_if_none(), field("jsonrpc", &RpcRequestOut::jsonrpc),
      field("method", &RpcRequestOut::method),
      field("params", &RpcRequestOut::params).skip_if_none());
};

}  // namespace codec

namespace json_rpc {

// Only decodes; whether the id is acceptable is a separate question for valid_id.
Result<RpcMessage> read_message(std::string_view line) {
  return codec::from_json<RpcMessage>(line);
}

// Strings and whole numbers pass; null, booleans, objects and fractions such as 1.5 do not.
bool valid_id(const nlohmann::json& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

std::string result_line(const nlohmann::json& id, const nlohmann::json& result) {
  return codec::to_json(RpcResultOut{id, "2.0", result});
}

std::string error_line(const nlohmann::json& id, const RpcError& error) {
  return codec::to_json(RpcErrorOut{{error.code, error.message, error.data}, id, "2.0"});
}

// With id 1, "tools/list" and an empty object, the keys come out as id, jsonrpc, method, params.
std::string request_line(const nlohmann::json& id, std::string_view method,
                         const nlohmann::json& params) {
  return codec::to_json(RpcRequestOut{id, "2.0", std::string(method), params});
}

// Leaves out both id and params, so the receiver owes no answer and the sender must not wait for
// one.
std::string notification_line(std::string_view method) {
  return codec::to_json(RpcRequestOut{std::nullopt, "2.0", std::string(method), std::nullopt});
}

}  // namespace json_rpc
}  // namespace qm
