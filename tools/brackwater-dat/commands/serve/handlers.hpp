#pragma once
// The archive browser's answers: its page's files, compiled in, and the JSON
// API under /api/, all read from one `ArchiveModel`.

#include "archive_model.hpp"
#include "http_server.hpp"

namespace brackwater_tool {

/// Answers a request that the request rules let through: now, or, when the
/// answer needs whole-archive work that has not finished, on the thread that
/// finishes it. The caller's thread never waits for that work.
void handle(ArchiveModel& model, const http::Request& request, const http::Reply& reply);

}  // namespace brackwater_tool
