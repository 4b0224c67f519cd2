#pragma once
// The parameters records of the tools for the app's own window: one record per tool that takes
// arguments, read from the call's "arguments" object by the codec and published as the tool's input
// schema.

#include <array>
#include <string>

#include "codec/describe.hpp"
#include "mcp/param_schema.hpp"

namespace qm {

struct EvalFrontendParams {
  std::string js;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<EvalFrontendParams> {
  static constexpr std::string_view name = "EvalFrontendParams";
  static constexpr auto fields = std::make_tuple(field("js", &EvalFrontendParams::js));
};

}  // namespace qm::codec

namespace qm::param_schema {

template <>
struct FieldDocs<EvalFrontendParams> {
  static constexpr auto fields = std::to_array<FieldDoc>({
      {"js",
       "JavaScript to evaluate in the app's web view. Runs inside an async IIFE — use `return`\nto pass back a value. The result is JSON-serialized. Examples:\n`return document.title` → current page title\n`return JSON.stringify(window.__appState)` → serialized app state"},
  });
};

}  // namespace qm::param_schema
