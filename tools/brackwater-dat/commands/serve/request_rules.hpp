#pragma once
// Which requests the archive browser answers at all: GET and HEAD, one
// well-formed Host that names this server, no cross-site API request, and a
// path and parameters of valid UTF-8. Everything else gets its refusal here,
// before any handler sees it.

#include <optional>
#include <string>
#include <string_view>

#include "http_server.hpp"

namespace brackwater_tool {

/// The name a Host header gives, lower-cased and without its port, or nothing
/// when the value is not a well-formed host: a name of letters, digits, '-'
/// and '.', or an IPv6 literal in brackets, then an optional ':' and a port of
/// digits only.
std::optional<std::string> host_name(std::string_view host);

/// True when `host` names the server bound to `bind`: the bound address,
/// localhost and the loopback literals, and, when bound beyond loopback, IP
/// literals as `inet_pton` reads them. A page on another site whose name was
/// rebound to this address gets nothing.
bool host_allowed(const std::optional<std::string>& host, const std::string& bind);

bool is_loopback(std::string_view address);

/// The refusal of a request that must not reach a handler, if it is one.
std::optional<http::Response> refusal(const http::Request& request, const std::string& bind);

/// A JSON error answer: {"error": text}.
http::Response error_response(int status, const std::string& text);

}  // namespace brackwater_tool
