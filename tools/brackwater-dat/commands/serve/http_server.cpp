#include "http_server.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <optional>
#include <thread>

namespace brackwater_tool::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {


std::optional<std::string> gzip(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (done != Z_STREAM_END) return std::nullopt;
  return out;
}

bool compressible(std::string_view type) {
  return type.starts_with("application/json") || type.starts_with("text/") ||
         type.starts_with("application/javascript") || type.starts_with("image/svg");
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Whether an Accept-Encoding list takes gzip (RFC 9110, 12.5.3): a list of
// codings, each with an optional weight; "q=0" (0.0, 0.000) means "not
// acceptable". gzip named with a weight above 0, or "*" above 0 where gzip is
// not named.
bool takes_gzip(std::string_view accepted) {
  std::optional<bool> gzip, any;
  while (!accepted.empty()) {
    const auto comma = accepted.find(',');
    std::string_view item = accepted.substr(0, comma);
    accepted = comma == std::string_view::npos ? std::string_view{} : accepted.substr(comma + 1);
    const auto semicolon = item.find(';');
    const std::string_view coding = trimmed(item.substr(0, semicolon));
    bool wanted = true;
    if (semicolon != std::string_view::npos) {
      std::string_view weight = trimmed(item.substr(semicolon + 1));
      if (weight.size() >= 2 && (weight[0] == 'q' || weight[0] == 'Q') && weight[1] == '=') {
        weight.remove_prefix(2);
        // A weight is 0 when all its digits are 0 ("0", "0.", "0.000").
        wanted = weight.find_first_not_of("0.") != std::string_view::npos;
      }
    }
    if (equal_ignoring_case(coding, "gzip") || equal_ignoring_case(coding, "x-gzip")) {
      gzip = wanted;
    } else if (coding == "*") {
      any = wanted;
    }
  }
  return gzip.value_or(any.value_or(false));
}

}  // namespace

// Members go in the order they are to outlive one another: destroying `io`
// destroys the sessions still waiting in it, and they count themselves off
// `connections` and may hold on to the limits and the handler; the acceptor
// and the timer are io's objects and go before it.
struct Server::State {
  Limits limits;
  Handler handler;
  std::atomic<std::size_t> connections = 0;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};  // the wait after a failed accept
  // The threads that answer requests (reads, decoding, gzip), so that the
  // I/O threads only read requests and write answers: a large entry being
  // read holds up no other connection's small request. Made by `run`;
  // joined before `io` goes, since its work posts to it.
  std::optional<asio::thread_pool> work;
};

namespace {

// The status for a request the parser refused, or none where the connection
// simply ended (closed, timed out, reset).
std::optional<std::pair<int, std::string>> unparsed(const beast::error_code& error) {
  if (error.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) {
    return std::nullopt;
  }
  switch (static_cast<bhttp::error>(error.value())) {
    case bhttp::error::end_of_stream:
    case bhttp::error::partial_message:
    case bhttp::error::need_more:
    case bhttp::error::need_buffer:
    case bhttp::error::buffer_overflow:
      return std::nullopt;
    case bhttp::error::header_limit:
      return std::pair{431, std::string("the request's headers are too large")};
    case bhttp::error::bad_version:
      return std::pair{505, std::string("only HTTP/1.0 and HTTP/1.1 are served")};
    case bhttp::error::body_limit:
      return std::pair{400, std::string("a request carries no body here")};
    default:
      return std::pair{400, "the request is not well formed (" + error.message() + ")"};
  }
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::State& state) : stream_(std::move(socket)), state_(state) {}
  ~Session() { --state_.connections; }

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(state_.limits.max_header_bytes));
    parser_->body_limit(0);
    stream_.expires_after(state_.limits.header_deadline);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->on_read(error);
                      });
  }

  // Whether the request line as received ends in a well-formed "HTTP/x.y"
  // and CR LF: the parser reports a bare CR or LF after it as a bad version too.
  bool names_another_version() const {
    const auto data = buffer_.cdata();
    const std::string_view text(static_cast<const char*>(data.data()), data.size());
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos || end < 8) return false;
    const std::string_view version = text.substr(end - 8, 8);
    return version.starts_with("HTTP/") && std::isdigit(static_cast<unsigned char>(version[5])) &&
           version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7])) &&
           text.substr(0, end).find_first_of("\r\n") == std::string_view::npos;
  }

  void on_read(beast::error_code error) {
    if (error) {
      auto refused = unparsed(error);
      if (refused && refused->first == 505 && !names_another_version()) {
        refused = {400, "the request line is not well formed"};
      }
      if (!refused) return close();
      // A request the parser refused: its status, then the connection closes.
      Request request;
      request.unparsed_status = refused->first;
      request.unparsed_reason = refused->second;
      stream_.expires_never();
      return ask(std::move(request), {.version = 11, .keep_alive = false});
    }
    stream_.expires_never();
    const auto& message = parser_->get();
    auto request = parse_target(std::string_view(message.target().data(), message.target().size()));
    if (!request) {
      request.emplace();
      request->malformed_target = true;
    }
    request->method = std::string(message.method_string());
    for (const auto& field : message) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request->headers.emplace_back(std::move(name), std::string(field.value()));
    }
    ask(std::move(*request), {.version = message.version(),
                   .keep_alive = message.keep_alive(),
                   .head = message.method() == bhttp::verb::head,
                   .accept_encoding = std::string(message[bhttp::field::accept_encoding])});
  }

  // What the answer's form depends on, kept from the request.
  struct Asked {
    unsigned version = 11;
    bool keep_alive = true;
    bool head = false;
    std::string accept_encoding;
  };

  // The handler answers on a thread of the work pool, now or later (on any
  // thread); the answer is made there too (gzip included) and written on
  // this connection's strand. Nothing is read meanwhile.
  void ask(Request request, Asked asked) {
    asio::post(*state_.work, [self = shared_from_this(), request = std::move(request),
                              asked = std::move(asked)]() mutable {
      self->state_.handler(request, [self, asked = std::move(asked)](Response answer) {
        auto out = answer_of(std::move(answer), asked, self->state_.limits);
        asio::post(self->stream_.get_executor(), [self, out = std::move(out)]() mutable {
          self->write(std::move(out));
        });
      });
    });
  }

  using Answer = std::shared_ptr<bhttp::response<bhttp::string_body>>;

  static Answer answer_of(Response response, const Asked& asked, const Limits& limits) {
    auto out = std::make_shared<bhttp::response<bhttp::string_body>>(
        static_cast<bhttp::status>(response.status), asked.version);
    out->keep_alive(asked.keep_alive);
    out->set(bhttp::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) out->set(name, value);
    if (response.body.size() >= limits.gzip_from && compressible(response.content_type) &&
        takes_gzip(asked.accept_encoding)) {
      if (auto packed = gzip(response.body)) {
        response.body = std::move(*packed);
        out->set(bhttp::field::content_encoding, "gzip");
      }
    }
    if (compressible(response.content_type)) out->set(bhttp::field::vary, "Accept-Encoding");
    out->body() = std::move(response.body);
    out->prepare_payload();
    if (asked.head) out->body().clear();
    return out;
  }

  void write(Answer out) {
    stream_.expires_after(state_.limits.write_deadline);
    bhttp::async_write(stream_, *out,
                       [self = shared_from_this(), out](beast::error_code error, std::size_t) {
                         if (error || !out->keep_alive()) return self->close();
                         self->read();
                       });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server::State& state_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> parser_;
};

// Every slot is taken: a short 503, written only if the socket takes it at
// once (a client that reads nothing must not hold the accepting thread), then
// the connection closes. The client may try again.
void turn_away(tcp::socket& socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\n"
      "Connection: close\r\n\r\n";
  beast::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kBusy), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

// How long the server waits before accepting again after a failed accept:
// out of descriptors (EMFILE, ENFILE), an accept fails at once, again and
// again, until one is freed.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

void accept(Server::State& state) {
  state.acceptor.async_accept(asio::make_strand(state.io),
                              [&state](beast::error_code error, tcp::socket socket) {
                                if (error == asio::error::operation_aborted) return;
                                if (error) {
                                  // One accept is outstanding at a time, so one timer serves.
                                  state.retry.expires_after(kAcceptBackOff);
                                  state.retry.async_wait([&state](beast::error_code waited) {
                                    if (!waited) accept(state);
                                  });
                                  return;
                                }
                                if (state.connections >= state.limits.max_connections) {
                                  turn_away(socket);
                                } else {
                                  ++state.connections;
                                  std::make_shared<Session>(std::move(socket), state)->start();
                                }
                                accept(state);
                              });
}

}  // namespace

std::expected<Server, std::string> Server::listen(const std::string& address, std::uint16_t port,
                                                  Limits limits) {
  auto state = std::make_unique<State>();
  state->limits = limits;
  beast::error_code error;
  const auto ip = asio::ip::make_address(address, error);
  if (error) return std::unexpected("'" + address + "' is not an IP address");
  const tcp::endpoint endpoint(ip, port);
  state->acceptor.open(endpoint.protocol(), error);
#ifdef _WIN32
  // On Windows SO_REUSEADDR would let another program bind the same port and
  // take connections; SO_EXCLUSIVEADDRUSE refuses it, and Windows binds past
  // connections in TIME_WAIT without help.
  if (!error) {
    using exclusive_address_use =
        asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    state->acceptor.set_option(exclusive_address_use(true), error);
  }
#else
  if (!error) {
    // SO_REUSEADDR alone: a restart binds past connections in TIME_WAIT, but a
    // port some socket listens on stays refused. SO_REUSEPORT is never set.
    state->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  }
#endif
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::string reason = error.message();  // "Address already in use"
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    return std::unexpected("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                           reason);
  }
  return Server(std::move(state));
}

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::uint16_t Server::port() const {
  return state_->acceptor.local_endpoint().port();
}

void Server::run(Handler handler, unsigned threads, std::function<void()> on_stop) {
  state_->handler = std::move(handler);
  asio::signal_set stop(state_->io, SIGINT, SIGTERM);
  stop.async_wait([this, &on_stop](beast::error_code, int) {
    if (on_stop) on_stop();
    state_->io.stop();
  });
  state_->work.emplace(std::max(threads, 1u));
  accept(*state_);
  std::vector<std::jthread> workers;
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back([this] { state_->io.run(); });
  state_->io.run();
  state_->io.stop();
  // Answers not yet begun are dropped; those being made are finished.
  state_->work->stop();
  state_->work->join();
}

}  // namespace brackwater_tool::http
