// serve: a local archive browser. One open handle serves concurrent requests:
// a JSON API under /api/ and a page compiled into the tool. Safe by default:
// loopback only, GET and HEAD only, no file-system paths, a Host check against
// DNS rebinding, and a content security policy without inline script.

#include <arpa/inet.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "brackwater_dat/brackwater_dat.hpp"
#include "command.hpp"
#include "opening.hpp"
#include "records_json.hpp"
#include "web_files.hpp"

namespace brackwater_tool {

using namespace brackwater_dat;
using nlohmann::ordered_json;
using utils::hex8;

namespace {

constexpr std::uint64_t kMostHexBytes = 64 << 10;
constexpr std::uint64_t kDefaultHexBytes = 4 << 10;

void send_json(httplib::Response& res, const ordered_json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, ordered_json::error_handler_t::replace),
                  "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
  send_json(res, {{"error", text}}, status);
}

bool is_loopback(std::string_view address) {
  return address == "127.0.0.1" || address == "::1" || address == "localhost";
}

bool is_ip_literal(const std::string& name) {
  in6_addr address;
  return inet_pton(AF_INET, name.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

// The name a Host header gives, lower-cased and without its port, or nothing
// when the value is not a well-formed host: a name of letters, digits, '-'
// and '.', an IPv4 literal, or an IPv6 literal in brackets, then an optional
// ':' and a port of digits only.
std::optional<std::string> host_name(std::string_view host) {
  std::string_view name = host;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {
    const auto end = host.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    name = host.substr(1, end - 1);
    const std::string_view rest = host.substr(end + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
    in6_addr address;
    if (inet_pton(AF_INET6, std::string(name).c_str(), &address) != 1) return std::nullopt;
  } else {
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
    const bool well_formed = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
    });
    if (!well_formed) return std::nullopt;
  }
  if (port &&
      (port->empty() || port->size() > 5 ||
       !std::all_of(port->begin(), port->end(), [](char c) { return c >= '0' && c <= '9'; }))) {
    return std::nullopt;
  }
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Only names this server answers to: the bound address, localhost and the
// loopback literals, and, when bound beyond loopback, IP literals (a page on
// another site that rebinds its own name to this address gets nothing).
bool host_allowed(const std::optional<std::string>& host, const std::string& bind) {
  if (!host) return false;
  return *host == bind || is_loopback(*host) || (!is_loopback(bind) && is_ip_literal(*host));
}

// True when every parameter and the path are well-formed UTF-8.
bool is_valid_utf8(const httplib::Request& req) {
  if (!utils::is_valid_utf8(req.path)) return false;
  return std::all_of(req.params.begin(), req.params.end(), [](const auto& param) {
    return utils::is_valid_utf8(param.first) && utils::is_valid_utf8(param.second);
  });
}

// What the served archive offers beside its directory: the per-type totals
// and the block map, each worked out once, on first use.
class Site {
 public:
  explicit Site(DatDatabase database)
      : database_(std::move(database)), entries_(entries_in_id_order(database_)) {}

  const DatDatabase& database() const { return database_; }
  const std::vector<DatFileEntry>& entries() const { return entries_; }

  const ordered_json& types() {
    std::call_once(types_once_, [&] {
      std::map<std::string, std::array<std::uint64_t, 4>> totals;
      std::vector<std::uint8_t> scratch;
      for (const DatFileEntry& entry : entries_) {
        auto& total = totals[type_name(database_, entry.id)];
        total[0] += 1;
        total[1] += entry.size;
        const auto size = database_.exact_size(entry.id, scratch);
        total[2] += size.value_or(0);
        total[3] += size ? 0 : 1;
      }
      types_ = ordered_json::array();
      for (const auto& [name, total] : totals) {
        types_.push_back({{"type", name},
                          {"count", total[0]},
                          {"stored", total[1]},
                          {"expanded", total[2]},
                          {"damaged", total[3]}});
      }
    });
    return types_;
  }

  // Which file owns each block: "header" for the blocks before the first one a
  // chain may use, "directory", a file id, or "free", run-length encoded. The
  // owned blocks are collected and sorted, so memory follows what the chains
  // visit, never the length the file claims; the length is the open handle's.
  const ordered_json& blocks() {
    std::call_once(blocks_once_, [&] {
      const std::uint64_t block_size = std::max<std::uint32_t>(database_.header().block_size, 1);
      const std::uint64_t count = (database_.file_length() + block_size - 1) / block_size;
      std::vector<std::string> owners = {"header", "directory"};
      std::vector<std::pair<std::uint64_t, std::uint32_t>> owned;  // block, owner
      const std::uint64_t header_blocks =
          std::min(count, (DatHeader::kPosition + DatHeader::kSize + block_size - 1) / block_size);
      for (std::uint64_t b = 0; b < header_blocks; ++b) owned.emplace_back(b, 0);
      auto mark = [&](std::uint32_t offset, std::uint32_t size, std::uint32_t owner) {
        const auto blocks = database_.chain_blocks(offset, size);
        if (!blocks) return;
        for (const std::uint32_t at : *blocks) {
          if (at / block_size < count) owned.emplace_back(at / block_size, owner);
        }
      };
      for (const std::uint32_t node : database_.directory_nodes()) {
        mark(node, DatDatabase::kNodeSize, 1);
      }
      for (const DatFileEntry& entry : entries_) {
        owners.push_back(hex8(entry.id));
        mark(entry.offset, entry.size, static_cast<std::uint32_t>(owners.size() - 1));
      }
      // Where two chains claim a block, the later claim wins, as a map would.
      std::stable_sort(owned.begin(), owned.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      ordered_json runs = ordered_json::array();
      auto add_run = [&](std::uint64_t start, std::uint64_t length, const std::string& owner) {
        if (!runs.empty() && runs.back()["owner"] == owner &&
            runs.back()["start"].get<std::uint64_t>() + runs.back()["count"].get<std::uint64_t>() ==
                start) {
          runs.back()["count"] = runs.back()["count"].get<std::uint64_t>() + length;
          return;
        }
        runs.push_back({{"start", start}, {"count", length}, {"owner", owner}});
      };
      std::uint64_t next = 0;  // the first block not yet in a run
      for (std::size_t i = 0; i < owned.size(); ++i) {
        if (i + 1 < owned.size() && owned[i + 1].first == owned[i].first) continue;
        const auto [block, owner] = owned[i];
        if (block > next) add_run(next, block - next, "free");
        add_run(block, 1, owners[owner]);
        next = block + 1;
      }
      if (count > next) add_run(next, count - next, "free");
      blocks_ = {{"block_size", block_size}, {"blocks", count}, {"runs", std::move(runs)}};
    });
    return blocks_;
  }

 private:
  DatDatabase database_;
  std::vector<DatFileEntry> entries_;
  std::once_flag types_once_;
  ordered_json types_;
  std::once_flag blocks_once_;
  ordered_json blocks_;
};

// The id in the path, or a 400 already sent.
std::optional<std::uint32_t> path_id(const httplib::Request& req, httplib::Response& res) {
  const auto id = parse_id(req.matches[1].str());
  if (!id) send_error(res, 400, "'" + req.matches[1].str() + "' is not a file id");
  return id;
}

// A non-negative integer query parameter, `fallback` when absent, or a 400 already sent.
std::optional<std::uint64_t> number_param(const httplib::Request& req, httplib::Response& res,
                                          const char* name, std::uint64_t fallback) {
  if (!req.has_param(name)) return fallback;
  const std::string text = req.get_param_value(name);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
    send_error(res, 400, std::string(name) + " must be a non-negative integer");
    return std::nullopt;
  }
  return value;
}

void add_api(httplib::Server& server, Site& site) {
  const DatDatabase& database = site.database();

  server.Get("/api/info", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, {{"header", header_json(database.header())},
                    {"kind", std::string(to_string(dat_kind_of(database.header())))},
                    {"entries", database.directory().size()}});
  });

  server.Get("/api/types", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, site.types());
  });

  server.Get("/api/blocks", [&](const httplib::Request&, httplib::Response& res) {
    send_json(res, site.blocks());
  });

  server.Get("/api/entries", [&](const httplib::Request& req, httplib::Response& res) {
    std::optional<DatFileType> type;
    if (req.has_param("type") && !req.get_param_value("type").empty()) {
      type = DatFileType::named(req.get_param_value("type"));
      if (!type)
        return send_error(res, 400,
                          "unknown file type '" + req.get_param_value("type") +
                              "'; valid types: " + DatFileType::names());
    }
    std::string prefix = req.get_param_value("prefix");
    std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (prefix.starts_with("0X")) prefix.erase(0, 2);
    if (prefix.size() > 8 || prefix.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
      return send_error(res, 400, "prefix must be up to 8 hexadecimal digits");
    }
    const std::string sort = req.has_param("sort") ? req.get_param_value("sort") : "id";
    static const std::vector<std::string> kColumns = {
        "id", "type", "size", "compressed", "offset", "timestamp", "version", "bit_flags"};
    if (std::find(kColumns.begin(), kColumns.end(), sort) == kColumns.end()) {
      return send_error(res, 400,
                        "sort must be one of id, type, size, compressed, offset, "
                        "timestamp, version, bit_flags");
    }
    const std::string order = req.has_param("order") ? req.get_param_value("order") : "asc";
    if (order != "asc" && order != "desc") return send_error(res, 400, "order must be asc or desc");
    const auto offset = number_param(req, res, "offset", 0);
    const auto limit = number_param(req, res, "limit", 100);
    if (!offset || !limit) return;

    const DatKind kind = dat_kind_of(database.header());
    std::vector<const DatFileEntry*> rows;
    for (const DatFileEntry& entry : site.entries()) {
      if (type && DatFileType::from_id_in_dat(entry.id, kind) != *type) continue;
      if (!prefix.empty() && !hex8(entry.id).starts_with(prefix)) continue;
      rows.push_back(&entry);
    }
    // Each row's sort key worked out once; types sort by name.
    auto type_rank = [](DatFileType type) {
      static const auto kRanks = [] {
        std::vector<std::pair<std::string_view, std::uint16_t>> named;
        for (const DatFileType t : DatFileType::all()) named.emplace_back(t.name(), t.value());
        std::sort(named.begin(), named.end());
        std::map<std::uint16_t, std::uint64_t> ranks;
        for (std::size_t i = 0; i < named.size(); ++i) ranks[named[i].second] = i;
        return ranks;
      }();
      return kRanks.at(type.value());
    };
    const auto column = std::find(kColumns.begin(), kColumns.end(), sort) - kColumns.begin();
    auto key = [&](const DatFileEntry& e) -> std::uint64_t {
      switch (column) {
        case 1:
          return type_rank(DatFileType::from_id_in_dat(e.id, kind));
        case 2:
          return e.size;
        case 3:
          return e.is_compressed();
        case 4:
          return e.offset;
        case 5:
          return e.timestamp;
        case 6:
          return e.version;
        case 7:
          return e.bit_flags;
        default:
          return e.id;
      }
    };
    std::vector<std::pair<std::uint64_t, const DatFileEntry*>> keyed;
    keyed.reserve(rows.size());
    for (const DatFileEntry* row : rows) keyed.emplace_back(key(*row), row);
    // Only the rows up to the end of the page need their order.
    const bool ascending = order == "asc";
    const auto page_end =
        keyed.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                            keyed.size(), *offset + std::min(*limit, UINT64_MAX - *offset)));
    std::partial_sort(keyed.begin(), page_end, keyed.end(), [&](const auto& a, const auto& b) {
      const auto left = std::pair(a.first, a.second->id);
      const auto right = std::pair(b.first, b.second->id);
      return ascending ? left < right : right < left;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].second;
    ordered_json list = ordered_json::array();
    const std::uint64_t end = *offset + std::min(*limit, UINT64_MAX - *offset);  // saturated
    for (std::uint64_t i = *offset; i < rows.size() && i < end; ++i) {
      list.push_back(entry_json(database, *rows[i]));
    }
    send_json(res, {{"total", rows.size()}, {"offset", *offset}, {"entries", std::move(list)}});
  });

  server.Get(R"(/api/entries/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    const auto id = path_id(req, res);
    if (!id) return;
    const DatFileEntry* entry = database.directory().find(*id);
    if (entry == nullptr) return send_error(res, 404, DatError(DatError::NotFound{*id}).display());
    std::vector<std::uint8_t> scratch;
    ordered_json body = entry_json_with_size(database, *entry, scratch);
    std::vector<std::uint8_t> bytes;
    if (const auto read = database.get_file_exact(*id, bytes); read) {
      body["verdict"] = {{"ok", true}, {"bytes", bytes.size()}};
    } else {
      body["verdict"] = {{"ok", false}, {"error", describe(read.error(), false)}};
    }
    send_json(res, body);
  });

  server.Get(
      R"(/api/entries/([^/]+)/content)", [&](const httplib::Request& req, httplib::Response& res) {
        const auto id = path_id(req, res);
        if (!id) return;
        const DatFileEntry* entry = database.directory().find(*id);
        if (entry == nullptr)
          return send_error(res, 404, DatError(DatError::NotFound{*id}).display());
        const bool stored = req.get_param_value("stored") == "1";
        const auto bytes = stored ? database.read_file_data(entry->offset, entry->size)
                                  : database.get_file_exact(*id);
        if (!bytes) return send_error(res, 422, describe(bytes.error(), false));
        res.set_header("Content-Disposition",
                       "attachment; filename=\"" + hex8(*id) + (stored ? ".stored" : "") + "\"");
        res.set_content(std::string(bytes->begin(), bytes->end()), "application/octet-stream");
      });

  server.Get(R"(/api/entries/([^/]+)/hex)", [&](const httplib::Request& req,
                                                httplib::Response& res) {
    const auto id = path_id(req, res);
    if (!id) return;
    const auto offset = number_param(req, res, "offset", 0);
    const auto length = number_param(req, res, "length", kDefaultHexBytes);
    if (!offset || !length) return;
    if (*length > kMostHexBytes) {
      return send_error(res, 400, "length is at most " + std::to_string(kMostHexBytes) + " bytes");
    }
    if (database.directory().find(*id) == nullptr) {
      return send_error(res, 404, DatError(DatError::NotFound{*id}).display());
    }
    const auto bytes = database.get_file_exact(*id);
    if (!bytes) return send_error(res, 422, describe(bytes.error(), false));
    const std::uint64_t from = std::min<std::uint64_t>(*offset, bytes->size());
    const std::uint64_t count = std::min<std::uint64_t>(*length, bytes->size() - from);
    send_json(res, {{"offset", from},
                    {"length", count},
                    {"total", bytes->size()},
                    {"hex", utils::hex_bytes(std::span(*bytes).subspan(from, count))}});
  });

  server.Get(
      R"(/api/did-mappers/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const auto id = path_id(req, res);
        if (!id) return;
        const bool lenient = req.get_param_value("lenient") == "1";
        auto record = read_did_mapper(database, *id);
        std::optional<std::string> damage;
        if (!record && lenient && record.error().kind == DidMapperError::Kind::Read) {
          damage = record.error().message;
          record = read_did_mapper(database, *id, Reading::Lenient);
        }
        if (!record) {
          const int status = record.error().kind == DidMapperError::Kind::NotFound ? 404 : 422;
          return send_error(res, status, record.error().message);
        }
        ordered_json body = did_mapper_json(*record);
        if (damage) body["damaged"] = *damage;
        return send_json(res, body);
      });
}

}  // namespace

struct Serving {
  unsigned port = 0;  // 0: any free port
  std::string bind = "127.0.0.1";
};

static int serve(Output& out, const std::filesystem::path& archive, const Serving& serving) {
  auto database = open_archive(archive);
  if (!database) return 1;
  Site site(std::move(*database));

  // SIGINT and SIGTERM go to one thread that stops the server; every thread
  // the server starts inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  httplib::Server server;
  // SO_REUSEADDR only: a port another server listens on is refused, never shared.
  server.set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const std::string bind = serving.bind;
  server.set_default_headers({
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
      {"X-Frame-Options", "DENY"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
  });
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      send_error(res, 405, "only GET and HEAD are served");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.get_header_value_count("Host") > 1) {
      send_error(res, 400, "more than one Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!host_allowed(host_name(req.get_header_value("Host")), bind)) {
      send_error(res, 403, "unexpected Host header");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/api/") && req.get_header_value("Sec-Fetch-Site") == "cross-site") {
      send_error(res, 403, "cross-site requests are refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!is_valid_utf8(req)) {
      send_error(res, 400, "the request's path or parameters are not valid UTF-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The API's answers are whole documents: a Range header is not applied to
    // them, and a static file is served whole as well.
    const_cast<httplib::Request&>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  for (const WebFile& file : web_files()) {
    // Routes are patterns: the dots in a file name match only dots.
    std::string route;
    for (const char c : file.path) route += c == '.' ? std::string("\\.") : std::string(1, c);
    server.Get(route, [&file](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(file.bytes), std::string(file.content_type));
    });
  }
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    const auto files = web_files();
    const auto index = std::find_if(files.begin(), files.end(),
                                    [](const WebFile& f) { return f.path == "/index.html"; });
    res.set_content(std::string(index->bytes), std::string(index->content_type));
  });
  add_api(server, site);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) send_error(res, res.status, res.status == 404 ? "not found" : "error");
  });

  const int port = serving.port == 0
                       ? server.bind_to_any_port(bind)
                       : (server.bind_to_port(bind, serving.port) ? serving.port : -1);
  if (port < 0) {
    return fail("cannot listen on " + bind + ":" + std::to_string(serving.port) +
                ": address already in use, or not an address of this machine");
  }
  if (!is_loopback(bind)) {
    warn("serving on " + bind + ": anyone who can reach this address can read the archive");
  }
  const std::string shown = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  out.line("Serving " + escape_controls(archive.string()) + " at http://" + shown + ":" +
           std::to_string(port) + "/ (Ctrl-C stops)");
  if (out.finish(0) != 0) return 1;

  std::jthread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  });
  server.listen_after_bind();
  pthread_kill(stopper.native_handle(), SIGTERM);  // in case the server stopped by itself
  return 0;
}

namespace {

class Serve final : public Command {
 public:
  void configure(CLI::App& app) override {
    operands_.add_to(app);
    app.add_option("--port", serving_.port, "port to listen on (default: any free port)")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", serving_.bind, "address to listen on (default 127.0.0.1)");
  }

  int run(Output& out, std::vector<std::string> after_dashes) override {
    const auto operands = operands_.resolve(std::move(after_dashes));
    if (!operands) return operands.error();
    return serve(out, operands->archive, serving_);
  }

 private:
  Operands operands_{"serve", false};
  Serving serving_;
};

}  // namespace

std::unique_ptr<Command> make_serve() {
  return std::make_unique<Serve>();
}

}  // namespace brackwater_tool
