/*
 * Takes a raw request target apart and looks up values in the parsed request. parse_target strips
 * an absolute-form prefix, cuts the path from the query at the first '?', and splits each part at
 * its delimiters before percent_decode sees the pieces. That order matters: an escaped delimiter
 * is data, so decoding first would let "%26" or "%2F" split a value or segment. One bad escape
 * anywhere discards the whole result.
 */
#include <algorithm>
#include <cctype>

#include "http_server.hpp"

namespace brackwater_tool::http {

// Names are compared byte for byte, so both sides must be lower case. An absent header and an
// empty one both give ""; header_count tells them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

std::size_t Request::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& header : headers) count += header.first == name ? 1 : 0;
  return count;
}

// The pointer refers into params and holds only while the request lives and that vector is
// unchanged. Null means absent, while "?q" or "?q=" gives a pointer to an empty string.
const std::string* Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it, while
      // "%41" has size 3 and passes.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = digit(text[i + 1]);
      const int low = digit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The output is not scanned again, so "%2541"
      // becomes "%41" and stays so.
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += plus_is_space && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// The request line's target split into a decoded path and parameters.
std::optional<Request> parse_target(std::string_view target) {
  Request request;
  // The absolute form ("http://host/path"), which a server must take: its path.
  for (const std::string_view scheme : {"http://", "https://"}) {
    // The scheme matches in any letter case. Once it is stripped, the target starts with '/' or
    // '?', so the loop's second scheme cannot match as well.
    if (target.size() > scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), target.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      target.remove_prefix(scheme.size());
      const auto slash = target.find_first_of("/?");
      request.authority = std::string(target.substr(0, slash));
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  const auto question = target.find('?');
  auto path = percent_decode(target.substr(0, question), false);
  if (!path) return std::nullopt;
  request.path = std::move(*path);
  std::string_view raw = target.substr(0, question);
  if (raw.starts_with('/')) raw.remove_prefix(1);
  // The flag, rather than a test for remaining text, ends the loop, so a trailing slash keeps its
  // empty last segment: "/a/" gives {"a", ""} and "/a//b" gives {"a", "", "b"}, while "/" gives
  // none.
  for (bool more = !raw.empty(); more;) {
    const auto slash = raw.find('/');
    auto segment = percent_decode(raw.substr(0, slash), false);
    if (!segment) return std::nullopt;
    request.segments.push_back(std::move(*segment));
    more = slash != std::string_view::npos;
    if (more) raw.remove_prefix(slash + 1);
  }
  if (question == std::string_view::npos) return request;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' separates, so "a=b=c" gives the value "b=c". A '+' becomes a space here
    // but not in the path; a literal plus in a query is written "%2B".
    const auto equals = pair.find('=');
    auto key = percent_decode(pair.substr(0, equals), true);
    auto value = percent_decode(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
    if (!key || !value) return std::nullopt;
    // Repeated keys are all kept in the order sent, and param returns the first: "a=1&&a=2" stores
    // two pairs, the empty piece between them having been skipped.
    request.params.emplace_back(std::move(*key), std::move(*value));
  }
  return request;
}

}  // namespace brackwater_tool::http
