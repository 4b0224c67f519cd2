#pragma once
// Captures what one module's logger writes while the object lives, as
// "level message" lines without their line ends.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.hpp"

namespace qm::test {

class LogCapture {
 public:
  explicit LogCapture(std::string module)
      : module_(std::move(module)), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    sink_->set_pattern("%l %v");
    log::get(module_)->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(log::get(module_)->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto out = sink_->last_formatted();
    for (auto& line : out) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    }
    return out;
  }

 private:
  std::string module_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace qm::test
