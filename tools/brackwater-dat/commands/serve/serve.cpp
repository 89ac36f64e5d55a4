// serve: a local archive browser, of one archive or several (a client's
// folder), a page each. One open handle an archive serves every request: a
// JSON API under /api/ and a page compiled into the tool. Safe by default:
// loopback only, GET and HEAD only, no file-system paths, a strict Host check
// against DNS rebinding, no cross-site API requests, a content security policy
// without inline script, and an HTTP layer that slow clients cannot stall.

#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "archive_model.hpp"
#include "brackwater_dat/fan_out.hpp"
#include "command.hpp"
#include "handlers.hpp"
#include "http_server.hpp"
#include "request_rules.hpp"

namespace brackwater_tool {
namespace {

// The cells of the overview's block strip (eight rows of 1100 pixels): the
// map the page asks for first, made while it loads.
constexpr std::uint64_t kOverviewCells = 8800;

// Headers on every answer.
const std::vector<std::pair<std::string, std::string>> kSafetyHeaders = {
    {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

class Serve final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_option("--port", port_, "port to listen on (default: any free port)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", bind_, "IP address to listen on, or localhost (default 127.0.0.1)");
    app.add_option("--write-deadline", write_deadline_,
                   "seconds a client has to take an answer before it is cut off (default 30)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--header-deadline", header_deadline_,
                   "seconds a client has to send a request's headers (default 10)")
        ->check(CLI::Range(1, 3600));
    app.add_option("--max-clients", max_clients_,
                   "clients served at once; one more gets a 503 (default 512)")
        ->check(CLI::Range(1, 65536));
  }

  int run(Output& out, Invocation& in) override {
    std::vector<ServedArchive> archives;
    for (std::size_t k = 0; k < in.archives.size(); ++k) {
      archives.push_back({in.paths[k].filename().string(),
                          std::make_unique<ArchiveModel>(std::move(in.archives[k]))});
    }

    // "localhost" is the loopback address IPv4 gives it, without asking a resolver.
    const std::string address = bind_ == "localhost" ? "127.0.0.1" : bind_;
    auto server = http::Server::listen(address, static_cast<std::uint16_t>(port_),
                                       {.max_connections = max_clients_,
                                        .header_deadline = std::chrono::seconds(header_deadline_),
                                        .write_deadline = std::chrono::seconds(write_deadline_)});
    if (!server) return fail(escape_controls(server.error()));
    if (!is_loopback(bind_)) {
      warn("serving on " + bind_ + ": anyone who can reach this address can read the archive");
    }
    const std::string shown = bind_.find(':') != std::string::npos ? "[" + bind_ + "]" : bind_;
    std::string what = escape_controls(printable(in.path()));
    if (archives.size() > 1) {
      what = std::to_string(archives.size()) + " archives (";
      for (std::size_t k = 0; k < archives.size(); ++k) {
        what += (k == 0 ? "" : ", ") +
                escape_controls(named_with_kind(in.paths[k], archives[k].model->archive().kind()));
      }
      what += ")";
    }
    out.line("Serving " + what + " at http://" + shown + ":" + std::to_string(server->port()) +
             "/ (Ctrl-C stops)");
    if (out.finish(0) != 0) return 1;

    // The whole-archive work of each archive (the block map, then the check
    // of every entry) runs on a thread of its own while the first page
    // loads: answers that need it wait for it without holding an I/O thread.
    std::vector<std::jthread> prepare;
    for (const ServedArchive& archive : archives) {
      prepare.emplace_back([model = archive.model.get()] { model->prepare(kOverviewCells); });
    }
    const std::string bind = bind_;
    const std::span<const ServedArchive> served = archives;
    server->run(
        [served, bind](const http::Request& request, const http::Reply& reply) {
          const auto with_safety_headers = [reply](http::Response response) {
            response.headers.insert(response.headers.end(), kSafetyHeaders.begin(),
                                    kSafetyHeaders.end());
            reply(std::move(response));
          };
          // A request that did not parse has no Host to check.
          if (auto refused = request.unparsed_status != 0 ? std::nullopt : refusal(request, bind)) {
            return with_safety_headers(std::move(*refused));
          }
          handle(served, request, with_safety_headers);
        },
        std::max(2u, brackwater_dat::hardware_jobs()), [served] {
          for (const ServedArchive& archive : served) archive.model->cancel();
        });
    return 0;
  }

 private:
  unsigned port_ = 0;
  std::string bind_ = "127.0.0.1";
  unsigned header_deadline_ = 10;
  unsigned write_deadline_ = 30;
  std::size_t max_clients_ = 512;
};

}  // namespace

std::unique_ptr<Command> make_serve() {
  return std::make_unique<Serve>();
}

}  // namespace brackwater_tool
