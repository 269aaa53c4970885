/*
 * Turns the text typed as a server into a ServerSetting, or into a message saying why it was
 * refused. parseServerEntry trims the text and picks a reading by its shape: a scheme leads to
 * parseAddress, a slash without a scheme to parseOfficeCode, and a bare host:port to either
 * parseAddress or a refusal, depending on isLoopbackHost. Both parsers store a canonical entry
 * rebuilt from the parsed parts, not the typed text. Only an office code sets the fingerprint.
 */
#include "server_setting.h"

#include <arpa/inet.h>

#include <cctype>

namespace haulvane::host {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The decoder speaks of "the office code ..." in the middle of a sentence; the panel shows it
// on its own.
std::string sentence(std::string message) {
  if (!message.empty()) message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
  if (!message.empty() && message.back() != '.') message += '.';
  return message;
}

bool isIpv6(const std::string& host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

bool isHostName(std::string_view host) {
  // 253 characters is the longest a DNS name can be in text form. IPv4 addresses pass this check
  // too, being digits and dots.
  if (host.empty() || host.size() > 253 || host.front() == '-' || host.front() == '.') return false;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  }
  return true;
}

ParsedServerEntry refused(std::string message) { return {std::nullopt, std::move(message)}; }

constexpr const char* kAddressForm =
    "Enter the office code (the server's address, a \"/\" and the code), or an address such as "
    "https://server.example:47110.";

// Needs "://" in `text`: without it the substr below would start past the end and throw. Both
// calls in parseServerEntry ensure this.
ParsedServerEntry parseAddress(std::string_view text) {
  const std::string scheme = lower(text.substr(0, text.find("://")));
  const bool tls = scheme == "https";
  std::string_view rest = text.substr(scheme.size() + 3);
  // Only one closing slash is dropped. A second one, like a path, a query, a fragment or a user
  // name, is refused by the next check.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string_view::npos) return refused(kAddressForm);

  std::string host;
  std::string_view portText;
  // An IPv6 address contains colons itself, so only the brackets tell where it ends and the port
  // begins.
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return refused(kAddressForm);
    host = lower(rest.substr(1, close - 1));
    if (!isIpv6(host)) return refused(kAddressForm);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return refused(kAddressForm);
      portText = after.substr(1);
      if (portText.empty()) return refused(kAddressForm);
    }
  } else {
    // An IPv6 address without brackets is refused: "fd00::20" splits at its last colon, and the
    // remaining "fd00:" is no host name.
    const std::size_t colon = rest.rfind(':');
    host = lower(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return refused(kAddressForm);
    }
    if (!isHostName(host)) return refused(kAddressForm);
  }
  unsigned port = tls ? 443 : 80;
  if (!portText.empty()) {
    // Five digits at most keep the sum far from overflow. 70000 still gets through here and is
    // refused by the range check after the loop.
    if (portText.size() > 5) return refused(kAddressForm);
    port = 0;
    for (const char c : portText) {
      if (c < '0' || c > '9') return refused(kAddressForm);
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
    if (port == 0 || port > 65535) return refused(kAddressForm);
  }
  if (!tls && !isLoopbackHost(host)) {
    return refused(
        "Plain http:// reaches only a server on this computer. For the office server, enter its office "
        "code (haulvane-server office-code prints it).");
  }
  ServerSetting setting;
  setting.host = host;
  setting.port = static_cast<std::uint16_t>(port);
  setting.tls = tls;
  setting.entry = setting.baseUrl();
  return {std::move(setting), {}};
}

ParsedServerEntry parseOfficeCode(std::string_view text) {
  office_code::Decoded decoded = office_code::decode(text);
  if (!decoded.code) return refused(sentence(decoded.message));
  ServerSetting setting;
  setting.host = decoded.code->host;
  setting.port = decoded.code->port;
  setting.tls = true;
  setting.fingerprint = decoded.code->fingerprint;
  // Encoding the decoded code again gives one spelling, however the code was typed.
  setting.entry = office_code::encode(*decoded.code);
  return {std::move(setting), {}};
}

}  // namespace

std::string ServerSetting::baseUrl() const {
  const std::string shownHost = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return std::string(tls ? "https" : "http") + "://" + shownHost + ":" + std::to_string(port);
}

bool isLoopbackHost(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  // Names are compared whole and never resolved, so "localhost.example" does not count.
  return lower(text) == "localhost";
}

ParsedServerEntry parseServerEntry(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return refused("Enter the office code of the office server.");
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string_view::npos) {
    const std::string scheme = lower(text.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") return refused(kAddressForm);
    return parseAddress(text);
  }
  // Comes after the scheme test, since addresses with a scheme contain slashes too.
  if (text.find('/') != std::string_view::npos) return parseOfficeCode(text);
  // host:port alone: a server on this computer over plain HTTP, or an office code missing its code.
  const std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < text.size()) {
    // For "[::1]:5000" the bracket closes at index 4, so three characters from index 1 give "::1".
    const std::string_view host = text.front() == '[' ? text.substr(1, text.find(']') - 1) : text.substr(0, colon);
    if (isLoopbackHost(host)) return parseAddress("http://" + std::string(text));
    return refused(
        "This is only an address. Enter the whole office code: the address, a \"/\" and the code "
        "(haulvane-server office-code prints it).");
  }
  // Text with neither slash nor port goes to the decoder as well, for the sake of its message.
  return parseOfficeCode(text);
}

}  // namespace haulvane::host
