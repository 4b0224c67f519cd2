#pragma once
// The listen request the application is recording an answer for, and what
// closing the listening panel does: the daemon is told at once that the
// person closed it, so that it stops waiting for audio that will never come,
// and the listening ends whatever the daemon answers.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::listen_panel {

/// The request listened for now (the daemon's record), or none.
void set_pending(std::optional<nlohmann::json> request);
std::optional<nlohmann::json> pending();

/// What ends the listening besides emptying the slot (the panel's thread
/// stopping, the next queued request); set once by the shell.
void set_end_listening(std::function<void()> end);

/// The daemon path of the cancel: "/listen/{id}/cancel" with the reason
/// "the person closed the panel" form-encoded in the query.
std::string cancel_path(const std::string& id);

/// Run on a thread of its own when the panel closes: with a pending request
/// whose "id" is a non-empty text, POSTs its cancel (10 s, outcome ignored);
/// then ends the listening.
void cancel_on_close(const std::filesystem::path& vault);

}  // namespace qm::listen_panel
