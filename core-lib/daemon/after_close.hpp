#pragma once
// The after-close agent session of a favour ask: started in the background
// with the period's fact block as its note, through the dreamer's own start
// (consent gate, instruction, terminal session). The route never waits.

#include <filesystem>
#include <memory>
#include <string>

#include "decisions/product_editions.hpp"
#include "utils/app_events.hpp"

namespace qm::after_close {

/// Hands the start to the task pool; a failed start is logged ("Failed to
/// spawn the after-close session for {}: {}") and the ask stays recorded.
void start_session(std::shared_ptr<EventEmitter> events, product_editions::Edition edition,
                   const std::filesystem::path& vault, const std::string& period,
                   const std::string& program);

}  // namespace qm::after_close
