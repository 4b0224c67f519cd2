#include "services/time_logs/time_log_parser.hpp"

#include <duktape.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <date/tz.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "utils/embedded_assets.hpp"

namespace qm::time_log_parser {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("time_log_parser");
  return l;
}

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEntryPoint = "__parseTimeLog";
// Where the global stash keeps the current call's answer written in parts.
constexpr const char* kWrittenAnswer = "qmWrittenAnswer";
// Every block handed to the engine carries its size in front of it, so that
// the heap's total can be kept under the cap.
constexpr std::size_t kHeader = alignof(std::max_align_t);

struct Budget {
  std::size_t cap = 0;
  std::size_t used = 0;
  std::size_t peak = 0;  // the most the heap held at once
  bool refused = false;  // an allocation was refused during the current call
  Clock::time_point deadline = Clock::time_point::max();
  bool timed_out = false;
};

void* budget_alloc(void* udata, duk_size_t size) {
  auto* budget = static_cast<Budget*>(udata);
  if (size == 0) return nullptr;
  if (budget->used + size > budget->cap) {
    budget->refused = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  budget->peak = std::max(budget->peak, budget->used);
  return block + kHeader;
}

void budget_free(void* udata, void* ptr) {
  if (ptr == nullptr) return;
  auto* budget = static_cast<Budget*>(udata);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  budget->used -= size;
  std::free(block);
}

void* budget_realloc(void* udata, void* ptr, duk_size_t size) {
  if (ptr == nullptr) return budget_alloc(udata, size);
  if (size == 0) {
    budget_free(udata, ptr);
    return nullptr;
  }
  auto* budget = static_cast<Budget*>(udata);
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old = 0;
  std::memcpy(&old, block, sizeof old);
  if (size > old && budget->used + (size - old) > budget->cap) {
    budget->refused = true;
    return nullptr;
  }
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kHeader));
  if (grown == nullptr) return nullptr;
  std::memcpy(grown, &size, sizeof size);
  budget->used = budget->used - old + size;
  budget->peak = std::max(budget->peak, budget->used);
  return grown + kHeader;
}

// Reached only for errors outside a protected call, which the host never makes.
void engine_fatal(void*, const char* message) {
  logger()->critical("script engine fatal error: {}", message ? message : "");
  std::abort();
}

// __qmZoneOffset(name, epochSeconds): [secondsEast, validFrom, validUntil]
// from the system's time-zone database, or null for an unknown zone.
duk_ret_t zone_offset(duk_context* ctx) {
  const char* name = duk_require_string(ctx, 0);
  const double seconds = duk_require_number(ctx, 1);
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(name);
  } catch (const std::exception&) {
    duk_push_null(ctx);
    return 1;
  }
  const auto at = date::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
  const date::sys_info info = zone->get_info(at);
  duk_idx_t array = duk_push_array(ctx);
  duk_push_number(ctx, static_cast<double>(info.offset.count()));
  duk_put_prop_index(ctx, array, 0);
  duk_push_number(ctx, static_cast<double>(info.begin.time_since_epoch().count()));
  duk_put_prop_index(ctx, array, 1);
  duk_push_number(ctx, static_cast<double>(info.end.time_since_epoch().count()));
  duk_put_prop_index(ctx, array, 2);
  return 1;
}

// __qmWriteAnswer(text): appends a part of the answer. The script hands a
// large answer over in parts so that the engine never holds all of it.
duk_ret_t write_answer(duk_context* ctx) {
  duk_size_t length = 0;
  const char* text = duk_require_lstring(ctx, 0, &length);
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kWrittenAnswer);
  auto* answer = static_cast<std::string*>(duk_get_pointer(ctx, -1));
  duk_pop_2(ctx);
  if (answer == nullptr) return DUK_RET_ERROR;
  try {
    answer->append(text, length);
  } catch (const std::bad_alloc&) {
    return DUK_RET_RANGE_ERROR;
  }
  return 0;
}

// The text of the value on top of the stack (an error's stack when it has one).
std::string error_text(duk_context* ctx) {
  if (duk_is_error(ctx, -1)) {
    duk_get_prop_string(ctx, -1, "message");
    std::string message = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "name");
    std::string name = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    return name + ": " + message;
  }
  return duk_safe_to_string(ctx, -1);
}

// The engine keeps text as JavaScript does, in UTF-16 units: characters
// beyond U+FFFF cross into it as surrogate pairs (CESU-8) and come back as
// four-byte UTF-8; a lone surrogate comes back as U+FFFD.
std::string utf8_to_cesu8(std::string_view in) {
  // Most texts hold no such character: they cross as they are.
  if (std::none_of(in.begin(), in.end(),
                   [](char c) { return static_cast<unsigned char>(c) >= 0xF0; }))
    return std::string(in);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b >= 0xF0 && b <= 0xF4 && i + 3 < in.size()) {
      const auto b1 = static_cast<unsigned char>(in[i + 1]),
                 b2 = static_cast<unsigned char>(in[i + 2]),
                 b3 = static_cast<unsigned char>(in[i + 3]);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && (b3 & 0xC0) == 0x80) {
        const std::uint32_t cp =
            ((b & 0x07u) << 18) | ((b1 & 0x3Fu) << 12) | ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          const std::uint32_t v = cp - 0x10000;
          for (std::uint32_t unit : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
          }
          i += 3;
          continue;
        }
      }
    }
    out += in[i];
  }
  return out;
}

// A three-byte sequence of a UTF-16 surrogate: its unit, else 0.
std::uint32_t surrogate_at(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return 0;
  const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
  if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
  return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

// A surrogate's three bytes begin with 0xED; a text without one is UTF-8 already.
bool holds_surrogates(std::string_view text) {
  return text.find('\xED') != std::string_view::npos;
}

std::string cesu8_to_utf8(std::string_view in) {
  if (!holds_surrogates(in)) return std::string(in);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint32_t high = surrogate_at(in, i);
    if (high == 0) {
      out += in[i];
      continue;
    }
    const std::uint32_t low = surrogate_at(in, i + 3);
    if (high < 0xDC00 && low >= 0xDC00) {
      const std::uint32_t cp = 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      i += 5;
    } else {
      out += "\xEF\xBF\xBD";
      i += 2;
    }
  }
  return out;
}

duk_ret_t call_entry_point(duk_context* ctx, void*) {
  // Stack: function, content, options.
  duk_call(ctx, 2);
  return 1;
}

}  // namespace

}  // namespace qm::time_log_parser

// The engine's execution time-out hook, configured into this build of Duktape.
extern "C" int qm_duktape_timed_out(void* udata) {
  auto* budget = static_cast<qm::time_log_parser::Budget*>(udata);
  if (budget == nullptr || budget->deadline == qm::time_log_parser::Clock::time_point::max())
    return 0;
  if (qm::time_log_parser::Clock::now() < budget->deadline) return 0;
  budget->timed_out = true;
  return 1;
}

namespace qm::time_log_parser {

struct Parser::Engine {
  Budget budget;
  Limits limits;
  duk_context* ctx = nullptr;
  std::atomic<bool> busy{false};
  // The answer of the current call as far as the script wrote it in parts.
  std::string written_answer;

  ~Engine() {
    if (ctx != nullptr) duk_destroy_heap(ctx);
  }
};

std::string_view script() {
  return embedded_assets::find("time_log_parser.js").value_or(std::string_view{});
}

Parser::Parser(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;
Parser::~Parser() = default;

Result<Parser> Parser::create(const Limits& limits) {
  return create_with_script(script(), limits);
}

Result<Parser> Parser::create_with_script(std::string_view script_text, const Limits& limits) {
  auto engine = std::make_unique<Engine>();
  engine->limits = limits;
  engine->budget.cap = limits.memory_bytes;
  engine->ctx =
      duk_create_heap(budget_alloc, budget_realloc, budget_free, &engine->budget, engine_fatal);
  if (engine->ctx == nullptr)
    return fail(Error("Failed to create Duktape runtime",
                      std::make_error_code(std::errc::not_enough_memory)));
  duk_context* ctx = engine->ctx;
  duk_push_c_function(ctx, zone_offset, 2);
  duk_put_global_string(ctx, "__qmZoneOffset");
  duk_push_global_stash(ctx);
  duk_push_pointer(ctx, &engine->written_answer);
  duk_put_prop_string(ctx, -2, kWrittenAnswer);
  duk_pop(ctx);
  duk_push_c_function(ctx, write_answer, 1);
  duk_put_global_string(ctx, "__qmWriteAnswer");

  engine->budget.deadline = Clock::now() + limits.call_time;
  duk_push_lstring(ctx, script_text.data(), script_text.size());
  duk_push_string(ctx, "time_log_parser.js");
  const bool failed = duk_pcompile(ctx, DUK_COMPILE_STRICT) != 0 || duk_pcall(ctx, 0) != 0;
  engine->budget.deadline = Clock::time_point::max();
  if (failed) {
    std::string text = error_text(ctx);
    return fail("Failed to evaluate parser bundle: {}", text);
  }
  duk_pop(ctx);
  return Parser(std::move(engine));
}

Result<std::string> Parser::parse_to_json(std::string_view content, std::string_view options_json) {
  Engine& e = *engine_;
  if (e.busy.exchange(true)) return fail("the time-log parser is already in use");
  struct Release {
    Engine& e;
    ~Release() { e.busy = false; }
  } release{e};
  duk_context* ctx = e.ctx;
  const duk_idx_t base = duk_get_top(ctx);

  if (!duk_get_global_lstring(ctx, kEntryPoint.data(), kEntryPoint.size()) ||
      !duk_is_function(ctx, -1)) {
    duk_set_top(ctx, base);
    return fail(Error("not a function").context("__parseTimeLog not found in global scope"));
  }
  // Bytes that are not UTF-8 become U+FFFD, as a JavaScript runtime reading
  // the file as UTF-8 would have them.
  const auto engine_text = [](std::string_view text) {
    return unicode::is_valid_utf8(text) ? utf8_to_cesu8(text)
                                        : utf8_to_cesu8(unicode::to_utf8_lossy(text));
  };
  const std::string content_units = engine_text(content);
  const std::string options_units = engine_text(options_json);
  duk_push_lstring(ctx, content_units.data(), content_units.size());
  duk_push_lstring(ctx, options_units.data(), options_units.size());

  e.budget.refused = false;
  e.budget.timed_out = false;
  e.budget.deadline = Clock::now() + e.limits.call_time;
  e.written_answer.clear();
  const duk_int_t rc = duk_safe_call(ctx, call_entry_point, nullptr, 3, 1);
  e.budget.deadline = Clock::time_point::max();
  // The script answers text, or null once it has written its answer in parts.
  std::string written = std::move(e.written_answer);
  e.written_answer.clear();
  const bool answer_written = rc == DUK_EXEC_SUCCESS && duk_is_null(ctx, -1) && !written.empty();

  std::optional<std::string> problem;
  if (e.budget.timed_out) {
    problem = fmt::format("time limit of {} ms exceeded", e.limits.call_time.count());
  } else if (e.budget.refused) {
    problem = fmt::format("memory limit of {} MB exceeded", e.limits.memory_bytes >> 20);
  } else if (rc != DUK_EXEC_SUCCESS) {
    problem = error_text(ctx);
  } else if (!duk_is_string(ctx, -1) && !answer_written) {
    problem = fmt::format("the answer is not text but {}", duk_safe_to_string(ctx, -1));
  }
  std::string answer;
  if (!problem && answer_written) {
    answer = holds_surrogates(written) ? cesu8_to_utf8(written) : std::move(written);
  } else if (!problem) {
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -1, &length);
    answer = cesu8_to_utf8(std::string_view(text, length));
  }
  duk_set_top(ctx, base);
  // Whatever the failed call left behind is collected now, not in the next call.
  if (problem) duk_gc(ctx, 0);
  if (problem) return fail(Error(*problem).context("parseTimeLog call failed"));
  return answer;
}

std::size_t Parser::heap_peak_bytes() const {
  return engine_->budget.peak;
}

Result<TimeLogParseResult> Parser::parse(std::string_view content, std::string_view timezone) {
  nlohmann::json options = nlohmann::json::object();
  options["timezone"] = std::string(timezone);
  auto answer = QM_TRY(parse_to_json(content, codec::write_json_value(options)));
  auto result = codec::from_json<TimeLogParseResult>(answer);
  if (!result) return fail(Error(result.error()).context("Failed to deserialize parse result"));
  return std::move(*result);
}

}  // namespace qm::time_log_parser
