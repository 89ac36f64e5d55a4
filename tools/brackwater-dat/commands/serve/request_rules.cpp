/*
 * Turns a parsed request into a refusal or lets it pass. refusal runs its checks in a fixed order
 * and stops at the first that fails; its host check passes the raw value through host_name, then
 * compares the result in host_allowed. A value that host_name cannot read becomes nothing, which
 * host_allowed rejects, so malformed and foreign hosts end in the same 403. The functions keep no
 * state between calls.
 */
#include "request_rules.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "brackwater_dat/utils.hpp"

namespace brackwater_tool {

bool is_loopback(std::string_view address) {
  return address == "127.0.0.1" || address == "::1" || address == "localhost";
}

namespace {

// An address as inet_pton reads it: no "%scope" suffix.
bool is_ipv6_literal(std::string_view name) {
  boost::system::error_code bad;
  boost::asio::ip::make_address_v6(name, bad);
  // The Boost parser also takes a scope suffix such as "fe80::1%eth0", hence the separate search
  // for '%'.
  return !bad && name.find('%') == std::string_view::npos;
}

bool is_ip_literal(std::string_view name) {
  boost::system::error_code bad;
  boost::asio::ip::make_address_v4(name, bad);
  return !bad || is_ipv6_literal(name);
}

}  // namespace

std::optional<std::string> host_name(std::string_view host) {
  std::string_view name = host;
  // Stays unset when there is no colon, which keeps "localhost" (accepted) apart from "localhost:"
  // (an empty port, refused below).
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
    if (!is_ipv6_literal(name)) return std::nullopt;
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: "::1" leaves an empty
    // name, and "fe80::1" leaves ":1" as its port, which is not all digits.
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

bool host_allowed(const std::optional<std::string>& host, const std::string& bind) {
  if (!host) return false;
  return *host == bind || is_loopback(*host) || (!is_loopback(bind) && is_ip_literal(*host));
}

std::optional<http::Response> refusal(const http::Request& request, const std::string& bind) {
  if (request.method != "GET" && request.method != "HEAD") {
    auto response = error_response(405, "only GET and HEAD are served");
    response.headers.emplace_back("Allow", "GET, HEAD");
    return response;
  }
  if (request.header_count("host") > 1) return error_response(400, "more than one Host header");
  // An absolute-form target's authority is the request's host, whatever the
  // Host header says.
  const std::string host = request.authority ? *request.authority : request.header("host");
  // A missing Host arrives as an empty string, for which host_name gives nothing, so it is refused
  // here too.
  if (!host_allowed(host_name(host), bind)) {
    return error_response(403, "unexpected Host header");
  }
  // A client that does not send Sec-Fetch-Site passes, since header then returns "".
  if (request.path.starts_with("/api/") && request.header("sec-fetch-site") == "cross-site") {
    return error_response(403, "cross-site requests are refused");
  }
  // Percent-decoding can produce any byte, so the check is on the decoded text. The segments need
  // no check of their own: '/' never occurs inside a multi-byte UTF-8 sequence, so the pieces of a
  // valid path are valid too.
  const bool utf8 =
      brackwater_dat::utils::is_valid_utf8(request.path) &&
      std::all_of(request.params.begin(), request.params.end(), [](const auto& param) {
        return brackwater_dat::utils::is_valid_utf8(param.first) &&
               brackwater_dat::utils::is_valid_utf8(param.second);
      });
  if (!utf8) return error_response(400, "the request's path or parameters are not valid UTF-8");
  return std::nullopt;
}

}  // namespace brackwater_tool
