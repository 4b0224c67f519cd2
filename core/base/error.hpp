#pragma once
// Errors as values: a chain of context messages (outermost first) and, where
// one exists, the underlying cause.

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace qm {

class Error {
 public:
  explicit Error(std::string message);
  /// An error whose cause is an OS or library error code; the code's message
  /// ends the chain.
  Error(std::string message, std::error_code cause);

  /// An error from errno after a failed system call.
  static Error from_errno(std::string message, int err);

  /// Adds a message in front of the chain (the caller's view of the failure).
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;

  /// The messages from the outermost to the innermost, the cause's last.
  std::vector<std::string> chain() const;
  /// The outermost message.
  const std::string& message() const { return messages_.front(); }
  std::optional<std::error_code> cause() const { return cause_; }

  /// The chain joined with ": ".
  std::string display() const;
  /// Equal messages and cause (answers compared whole, in tests too).
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::vector<std::string> messages_;  // outermost first, never empty
  std::optional<std::error_code> cause_;
};

/// A value or an error. Marked [[nodiscard]] so that a failure cannot be
/// dropped by accident; write `(void)` where ignoring one is really meant.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};
using Status = Result<void>;

/// Builds the error side of a Result.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
template <class... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

namespace detail {
// Moves the value out of a successful result as a prvalue, so that it outlives
// the statement expression of QM_TRY.
template <class T>
T take_value(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void take_value(std::expected<void, Error>&&) {}
inline void take_value(Result<void>&&) {}
}  // namespace detail

/// Adds context to a failed result; a success passes through.
template <class T>
Result<T> with_context(Result<T> r, std::string message) {
  if (!r) r.error().context(std::move(message));
  return r;
}

}  // namespace qm

template <>
struct fmt::formatter<qm::Error> : fmt::formatter<std::string> {
  auto format(const qm::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.display(), ctx);
  }
};

// Evaluates a Result expression; on failure returns its error from the
// enclosing function, else yields the value.
#define QM_TRY(...)                                                           \
  __extension__({                                                             \
    auto&& qm_try_result_ = (__VA_ARGS__);                                    \
    if (!qm_try_result_) {                                                    \
      return std::unexpected<::qm::Error>(std::move(qm_try_result_).error()); \
    }                                                                         \
    ::qm::detail::take_value(std::move(qm_try_result_));                      \
  })

// Like QM_TRY, adding a formatted context message to the error on the way out.
// The message is only formatted on failure.
#define QM_TRY_CTX(expr, ...)                                                     \
  __extension__({                                                                 \
    auto&& qm_try_result_ = (expr);                                               \
    if (!qm_try_result_) {                                                        \
      return std::unexpected<::qm::Error>(                                        \
          std::move(qm_try_result_).error().context(::fmt::format(__VA_ARGS__))); \
    }                                                                             \
    ::qm::detail::take_value(std::move(qm_try_result_));                          \
  })
