/*
 * Builds an error from the inside out: the first message is set at construction, context puts
 * later ones in front, and chain adds the cause's text last.
 */
#include "base/error.hpp"

namespace qm {

Error::Error(std::string message) {
  messages_.push_back(std::move(message));
}

Error::Error(std::string message, std::error_code cause) : cause_(cause) {
  messages_.push_back(std::move(message));
}

Error Error::from_errno(std::string message, int err) {
  return Error(std::move(message), std::error_code(err, std::generic_category()));
}

Error& Error::context(std::string message) & {
  // Adding "load" to "open failed" makes display answer "load: open failed".
  messages_.insert(messages_.begin(), std::move(message));
  return *this;
}

Error&& Error::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  // Answers this same object as an rvalue, not a new one.
  return std::move(*this);
}

std::vector<std::string> Error::chain() const {
  std::vector<std::string> out = messages_;
  if (cause_) out.push_back(cause_->message());
  return out;
}

std::string Error::display() const {
  std::string out;
  for (const auto& m : chain()) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace qm
