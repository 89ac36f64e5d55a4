#pragma once
// The archive browser's HTTP layer, on Boost.Beast: an event-driven server
// that holds against slow and hostile clients. A bounded number of
// connections, each given a deadline for every request's headers; requests
// read and answered one after another on a connection (pipelining works);
// GET and HEAD only, no bodies; gzip for large answers when the client takes
// it. What a request means is the handler's business.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brackwater_tool::http {

/// A request as the handler sees it: its path and parameters percent-decoded
/// (bytes as sent, not checked for UTF-8), its headers with lower-case names.
struct Request {
  std::string method;
  std::string path;
  /// The path's segments, split at "/" before each is decoded: "%2F" stays
  /// inside its segment and never makes a route ("/api/x" is {"api", "x"}).
  std::vector<std::string> segments;
  /// The target's escapes do not decode: the handler answers 400, after the
  /// checks every request gets (Host) and with the headers every answer gets.
  bool malformed_target = false;
  /// A request that could not be parsed at all: the status it gets (400, 431
  /// or 505, as RFC 9112 says) and why; 0 for a request that parsed. Such a
  /// request has no headers, so no Host to check.
  int unparsed_status = 0;
  std::string unparsed_reason;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::pair<std::string, std::string>> headers;
  /// The authority of an absolute-form target ("http://HOST/path"), which
  /// stands in for the Host header (RFC 9112, 3.2.2).
  std::optional<std::string> authority;

  /// The first value of header `name` (lower case), or "".
  std::string header(std::string_view name) const;
  /// How often header `name` (lower case) occurs.
  std::size_t header_count(std::string_view name) const;
  /// The first value of parameter `name`, if given.
  const std::string* param(std::string_view name) const;
};

/// An answer: status, type and body, and headers besides those the server
/// adds to every answer.
struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

/// Sends the answer to one request. Call it once, from any thread: the
/// answer is written on the connection's own strand.
using Reply = std::function<void(Response)>;
/// Answers a request, now or later: a handler whose answer waits for long work
/// hands `Reply` to whatever finishes that work, and returns at once, so that
/// an I/O thread never waits.
using Handler = std::function<void(const Request&, Reply)>;

struct Limits {
  /// Clients served at once; one more is answered 503 and closed.
  std::size_t max_connections = 512;
  /// From the moment the server waits for a request until its headers are in.
  std::chrono::seconds header_deadline{10};
  /// From the moment an answer starts until the client has taken all of it:
  /// a client that does not read is cut off, and its slot freed.
  std::chrono::seconds write_deadline{30};
  std::size_t max_header_bytes = 16 << 10;
  /// Answers at least this long are sent gzip-compressed to clients that take it.
  std::size_t gzip_from = 1400;
};

/// A listening server. `listen` binds; `run` serves until `stop` or SIGINT or
/// SIGTERM.
class Server {
 public:
  /// Binds `address`:`port` (0: any free port). A port another socket
  /// listens on is refused ("address already in use"), never shared.
  static std::expected<Server, std::string> listen(const std::string& address, std::uint16_t port,
                                                   Limits limits = {});
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;
  ~Server();

  std::uint16_t port() const;
  /// Serves with `handler` on `threads` threads until SIGINT or SIGTERM,
  /// calling `on_stop` (if any) when one arrives: it should cut short work
  /// that answers wait for, so that the threads can be joined.
  void run(Handler handler, unsigned threads, std::function<void()> on_stop = {});

  struct State;  // the server's sockets and settings, shared with its connections

 private:
  explicit Server(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// `text` percent-decoded ("+" is a space when `plus_is_space`), or nothing
/// when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

/// A request's target ("/api/entries?type=DidMapper", or the absolute form
/// "http://host/path") split into its decoded path, segments and parameters;
/// nothing where an escape does not decode.
std::optional<Request> parse_target(std::string_view target);

}  // namespace brackwater_tool::http
