/*
 * Takes request paths and full document names apart into their segments, and puts document names
 * together again. Both parsers cut the text at "/", check segments with the same validity rule and
 * join what remains into a path below "documents/". They differ in encoding: a REST path is
 * percent-decoded after the cut, while a document name is taken as it stands. The database parsed
 * from a REST path has the type the other two name functions take, so the names in a request can
 * be held to its path. Nothing here keeps state between calls.
 */
#include "cloudstore/document_name.h"

#include <cstdint>
#include <vector>

#include "http/url_text.h"
#include "quoted.h"

namespace haulvane::server::cloudstore {
namespace {

// Counted in bytes after any percent-decoding, so "%41" uses up one byte, not three.
constexpr std::size_t kMaxSegmentBytes = 1500;

// Empty pieces are kept, so "/v1" gives "" and "v1", and an empty path gives one empty segment.
// The views point into `path` and must not outlive its text.
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Joins the half-open range [from, to); an empty range gives "", which is how a parent at the root
// comes out.
std::string joinSegments(const std::vector<std::string>& segments, std::size_t from,
                         std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += '/';
    joined += segments[i];
  }
  return joined;
}

}  // namespace

std::string DatabaseName::documentsRoot() const {
  return "projects/" + project + "/databases/" + database + "/documents";
}

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
// Names are echoed back in JSON replies, which can only carry UTF-8; a percent-encoded path
// can decode to any bytes.
static bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t point = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if ((byte & 0xE0) == 0xC0) {
      length = 2;
      point = byte & 0x1F;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      point = byte & 0x0F;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      point = byte & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: a smaller value would have fitted a shorter form. The bytes C0
    // AF decode to 0x2F, below 0x80, and are refused.
    constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

bool isValidSegment(std::string_view segment) {
  if (segment.empty() || segment.size() > kMaxSegmentBytes) return false;
  if (!isUtf8(segment)) return false;
  if (segment == "." || segment == "..") return false;
  // The length test keeps "__" and "___" valid, since their prefix and suffix would overlap.
  if (segment.size() >= 4 && segment.starts_with("__") && segment.ends_with("__")) return false;
  return true;
}

Result<RestTarget> parseRestTarget(std::string_view rawPath) {
  // The method follows the last ":" of the raw path: clients percent-encode any ":" of a
  // segment, so a raw one can only be the separator.
  const std::size_t colon = rawPath.rfind(':');
  if (colon == std::string_view::npos || rawPath.find('/', colon) != std::string_view::npos) {
    return notFound("no method named in the path");
  }
  const std::string_view method = rawPath.substr(colon + 1);
  const std::vector<std::string_view> raw = splitSegments(rawPath.substr(0, colon));
  std::vector<std::string> segments;
  for (const std::string_view segment : raw) {
    segments.push_back(http::percentDecoded(segment));
  }
  // "", "v1", "projects", P, "databases", D, "documents", parent...
  if (segments.size() < 7 || !segments[0].empty() || segments[1] != "v1" ||
      segments[2] != "projects" || segments[4] != "databases" || segments[6] != "documents") {
    return notFound("unknown path");
  }
  if (!isValidSegment(segments[3]) || !isValidSegment(segments[5])) {
    return badRequest("invalid project or database in the path");
  }
  // At least 7 segments are certain here, so the unsigned subtraction cannot wrap.
  const std::size_t parentSegments = segments.size() - 7;
  if (parentSegments % 2 != 0) return badRequest("the parent of a query must be a document");
  for (std::size_t i = 7; i < segments.size(); ++i) {
    if (!isValidSegment(segments[i])) return badRequest("invalid document path in the request");
  }
  return RestTarget{{segments[3], segments[5]},
                    joinSegments(segments, 7, segments.size()),
                    std::string(method)};
}

Result<DocumentKey> parseDocumentName(const DatabaseName& database, std::string_view name) {
  const std::string root = database.documentsRoot();
  // The size test comes before the index, which keeps it in range; the "/" test refuses a longer
  // word such as "documentsX".
  if (!name.starts_with(root) || name.size() <= root.size() + 1 || name[root.size()] != '/') {
    return badRequest("document name " + quotedExcerpt(name) + " is not in the database of the request");
  }
  const std::vector<std::string_view> raw = splitSegments(name.substr(root.size() + 1));
  if (raw.size() % 2 != 0) {
    return badRequest(quotedExcerpt(name) + " names a collection, not a document");
  }
  std::vector<std::string> segments;
  for (const std::string_view segment : raw) {
    if (!isValidSegment(segment)) {
      return badRequest("invalid document name " + quotedExcerpt(name));
    }
    segments.emplace_back(segment);
  }
  // The count is even and never zero, so both parts exist: "A/b/C/d" gives collection "A/b/C" and
  // id "d".
  return DocumentKey{joinSegments(segments, 0, segments.size() - 1), segments.back()};
}

// Inverse of parseDocumentName; the key's segments are not checked again.
std::string documentName(const DatabaseName& database, const DocumentKey& key) {
  return database.documentsRoot() + "/" + key.path();
}

}  // namespace haulvane::server::cloudstore
