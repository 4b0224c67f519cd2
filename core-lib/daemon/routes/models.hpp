#pragma once
// GET /models/whisper/status: whether the configured speech model is on disk
// and how far its download has come. Changes nothing.

#include "http/message.hpp"

namespace qm::routes_models {

http::Response whisper_status_route();

}  // namespace qm::routes_models
