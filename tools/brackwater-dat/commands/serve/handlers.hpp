#pragma once
// The archive browser's answers: its page's files, compiled in, and the JSON
// API under /api/, all read from one `ArchiveModel`.

#include "archive_model.hpp"
#include "http_server.hpp"

namespace brackwater_tool {

/// Answers a request that the request rules let through.
http::Response handle(ArchiveModel& model, const http::Request& request);

}  // namespace brackwater_tool
