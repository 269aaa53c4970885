/*
 * Builds and checks three-part tokens: header, claims and signature, each in unpadded URL-safe
 * base64 and joined by dots. The signature covers the encoded text of the first two parts, so
 * checking works on the received bytes and never writes the JSON anew. Verification goes from
 * cheap tests of length and shape to the signature, and only then decodes the claims.
 */
#include "auth/jwt.h"

#include <sodium.h>

#include <vector>

#include "http/json_body.h"

namespace haulvane::server::auth {
namespace {

using nlohmann::json;

Error refused(std::string message) { return {401, std::move(message)}; }

std::string base64Url(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The computed length includes a closing zero byte, cut off below: two input bytes need three
  // characters plus that zero, so four.
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  text.resize(text.find('\0'));
  return text;
}

std::optional<std::string> fromBase64Url(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding never yields more bytes than there are characters, so the buffer suffices. Because an
  // end pointer is passed, libsodium does not itself fail on trailing characters it could not
  // read; comparing the end with the end of the text does that.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

using Mac = std::array<unsigned char, crypto_auth_hmacsha256_BYTES>;

Mac mac(const SigningKey& key, std::string_view signedPart) {
  Mac out{};
  crypto_auth_hmacsha256(out.data(), reinterpret_cast<const unsigned char*>(signedPart.data()),
                         signedPart.size(), key.data());
  return out;
}

const std::string& headerPart() {
  // Built once, on first use, since each signed token has the same header.
  static const std::string header = base64Url(R"({"alg":"HS256","typ":"JWT"})");
  return header;
}

}  // namespace

std::string signJwt(const SigningKey& key, const json& claims) {
  const std::string signedPart = headerPart() + "." + base64Url(claims.dump());
  const Mac signature = mac(key, signedPart);
  return signedPart + "." +
         base64Url(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

Result<json> verifyJwt(const SigningKey& key, std::string_view token) {
  if (token.empty()) return refused("no token was sent");
  if (token.size() > kMaxTokenBytes) return refused("the token is too long");
  const std::size_t firstDot = token.find('.');
  const std::size_t lastDot = token.rfind('.');
  // Demands exactly two dots. In "a.b.c" the first is at 1 and the search from 2 finds the last at
  // 3; in "a.b.c.d" it also finds 3, but the last is at 5, so the token is refused.
  if (firstDot == std::string_view::npos || firstDot == lastDot ||
      token.find('.', firstDot + 1) != lastDot) {
    return refused("the token is not a signed token");
  }
  const auto header = fromBase64Url(token.substr(0, firstDot));
  const auto signature = fromBase64Url(token.substr(lastDot + 1));
  // The size must be tested here because the verify call below reads a fixed 32 bytes from the
  // signature.
  if (!header || !signature || signature->size() != crypto_auth_hmacsha256_BYTES) {
    return refused("the token is not a signed token");
  }
  // The algorithm is fixed: a header that names another (or "none") is refused outright.
  auto parsedHeader = http::parseJsonBody(*header);
  if (!parsedHeader || !parsedHeader->is_object() || parsedHeader->value("alg", json()) != "HS256") {
    return refused("the token is not signed with this server's algorithm");
  }
  // The signed part is the first lastDot bytes of the token, that is header, dot and claims just
  // as they arrived.
  if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(token.data()), lastDot,
                                    key.data()) != 0) {
    return refused("the token's signature is not valid");
  }
  const auto payload = fromBase64Url(token.substr(firstDot + 1, lastDot - firstDot - 1));
  if (!payload) return refused("the token's claims cannot be read");
  auto claims = http::parseJsonBody(*payload);
  if (!claims || !claims->is_object()) return refused("the token's claims cannot be read");
  return std::move(*claims);
}

}  // namespace haulvane::server::auth
