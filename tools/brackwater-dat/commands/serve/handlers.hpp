#pragma once
// The archive browser's answers: its page's files, compiled in, and the JSON
// API under /api/, all read from one `ArchiveModel`.

#include <memory>
#include <span>
#include <string>
#include <variant>

#include "archive_model.hpp"
#include "http_server.hpp"

namespace brackwater_tool {

/// An answer, or the whole-archive work it waits for first.
using Answer = std::variant<http::Response, ArchiveModel::Stage>;
/// The answer to a request the request rules let through, if it can be had
/// now; otherwise the stage it waits for (nothing is left waiting).
Answer answer_now(ArchiveModel& model, const http::Request& request);

/// Answers a request that the request rules let through: now, or, when the
/// answer needs whole-archive work that has not finished, on the thread that
/// finishes it. The caller's thread never waits for that work.
void handle(ArchiveModel& model, const http::Request& request, const http::Reply& reply);

/// One of the archives a server shows, by its place among them.
struct ServedArchive {
  std::string name;  ///< its file's name, as the page shows it
  std::unique_ptr<ArchiveModel> model;
};

/// Answers a request for one of several archives: `/api/archives` lists
/// them (place, name, kind, entries), `/api/archives/N/...` is archive N's
/// `/api/...`, and every other path is the first archive's, as if it were
/// served alone.
void handle(std::span<const ServedArchive> archives, const http::Request& request,
            const http::Reply& reply);

}  // namespace brackwater_tool
