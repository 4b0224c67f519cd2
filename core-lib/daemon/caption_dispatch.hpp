#pragma once
// The caption worker as the GPU dispatch loop calls it: the vision backend of
// the configuration (the loop's own model-server client, or SwiftLM on its
// fixed port), the daemon's port for the photo links, and the daemon's
// progress events.

#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "daemon/daemon_state.hpp"
#include "models/app_config.hpp"

namespace qm::caption_dispatch {

using CaptionWorker = std::function<Result<nlohmann::json>(const std::filesystem::path& asset,
                                                           const AppConfig& config)>;

/// The worker for the loop's whole life. The model server is looked up for
/// each job (the port its port file names, 21434 without one), so that a
/// server started again on another port is found.
CaptionWorker caption_worker(const std::shared_ptr<DaemonState>& state);

}  // namespace qm::caption_dispatch
