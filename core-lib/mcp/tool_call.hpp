#pragma once
// The one shape of every call handler: read the parameters record from the
// call's arguments (an absent object reads as {}), answer a mismatch with
// -32602 "failed to deserialize parameters: {}" before the body runs, then run
// the body and pass its outcome on unchanged.

#include <utility>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "mcp/mcp_types.hpp"
#include "mcp/tool_outcome.hpp"

namespace qm::tool_call {

/// How a parameters record is read from the arguments: by the codec, unless
/// a record specialises this (one whose keys stand beside another record's).
template <class P>
struct ParamsReader {
  static Result<P> read(const nlohmann::json& arguments) { return codec::from_value<P>(arguments); }
};

template <class P>
using RecordBody = ToolOutcome (*)(const McpServer&, P);
using PlainBody = ToolOutcome (*)(const McpServer&);

template <class P, RecordBody<P> Body>
ToolOutcome with_record(const McpServer& server, const nlohmann::json& arguments) {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  auto params = ParamsReader<P>::read(arguments.is_null() ? kEmpty : arguments);
  if (!params) return tool_outcome::params_error(params.error().message());
  return Body(server, std::move(*params));
}

template <PlainBody Body>
ToolOutcome without_record(const McpServer& server, const nlohmann::json&) {
  return Body(server);
}

}  // namespace qm::tool_call
