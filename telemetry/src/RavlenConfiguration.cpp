#include "telemetry/RavlenConfiguration.h"

#include <cctype>
#include <utility>

namespace tovrin::telemetry {
namespace {

constexpr std::string_view kScheme = "https://";

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isUnreservedOrSubDelim(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character is allowed by `allowed` or starts a "%XX" escape.
template <class Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isValidPort(std::string_view port) {
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

// host [":" port], with a host name, an IPv4 address or a bracketed IPv6
// literal. Any "@" would carry a user or a password and fails.
bool isValidAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : authority.substr(1, close - 1)) {
      if (!isHexDigit(c) && c != ':' && c != '.') return false;
    }
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    return isValidPort(port);
  }
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  return !host.empty() && consistsOf(host, isUnreservedOrSubDelim) && isValidPort(port);
}

bool isValidEndpoint(std::string_view endpoint) {
  if (!endpoint.starts_with(kScheme)) return false;
  const auto afterScheme = endpoint.substr(kScheme.size());
  const auto pathStart = afterScheme.find('/');
  const auto authority = afterScheme.substr(0, pathStart);
  const auto path = pathStart == std::string_view::npos ? std::string_view() : afterScheme.substr(pathStart);
  // "?" and "#" appear nowhere in a path, so either one means a query or a fragment.
  return isValidAuthority(authority) &&
         consistsOf(path, [](char c) { return isUnreservedOrSubDelim(c) || c == '/' || c == ':' || c == '@'; });
}

// C0 controls, DEL, and C1 controls (U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F" in UTF-8).
bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

RavlenConfiguration::RavlenConfiguration(std::string endpoint, std::string key)
    : endpoint_(std::move(endpoint)), key_(std::move(key)) {}

std::optional<RavlenConfiguration> RavlenConfiguration::make(std::string_view endpoint, std::string_view key) {
  if (!isValidEndpoint(endpoint) || key.empty() || hasControlCharacter(key)) return std::nullopt;
  return RavlenConfiguration(std::string(endpoint), std::string(key));
}

std::string RavlenConfiguration::address(std::string_view path) const {
  std::string_view base = endpoint_;
  const auto authorityEnd = base.find('/', kScheme.size());
  // Trailing slashes of the endpoint's own path are dropped so exactly one
  // slash separates it from `path`.
  while (authorityEnd != std::string_view::npos && base.size() > authorityEnd && base.back() == '/') {
    base.remove_suffix(1);
  }
  return std::string(base) + "/" + std::string(path);
}

}  // namespace tovrin::telemetry
