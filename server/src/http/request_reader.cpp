/*
 * Takes one HTTP/1.1 request off a transport and rebuilds it as plain bytes with one framing, or
 * tells why it cannot. The reader's functions share buffer_: fill() appends what arrives, read()
 * erases what it has consumed, and bytes beyond the current request stay there for the next call.
 * waitForNext() comes before read(), whose time limits start at the call. read() parses the head,
 * settles how the body is framed, collects the body and passes a compressed one through
 * decodeBody(). Long waits are cut into slices so that a stop or a busy server is noticed soon.
 */
#include "http/request_reader.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace haulvane::server::http {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at whether the server is stopping or the worker is wanted.
constexpr std::chrono::milliseconds kSlice{100};

// The cast to unsigned char matters: tolower is undefined for the negative values a plain char can
// have.
std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only: a sign, a space or trailing text leaves from_chars short of the end and gives
// nullopt. 18 digits stay below 10^18, which fits 64 bits.
std::optional<std::size_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Drops a chunk extension after ';' and reads the rest as hexadecimal, so "1A;x=y" gives 26. At
// most 15 digits means at most 60 bits, so the caller can add 2 to the size without overflow in 64
// bits.
std::optional<std::size_t> chunkSize(std::string_view line) {
  line = trim(line.substr(0, line.find(';')));
  if (line.empty() || line.size() > 15) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value, 16);
  if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
  return value;
}

}  // namespace

// The transport is held by reference and must outlive the reader.
RequestReader::RequestReader(Transport& transport, RequestLimits limits,
                             std::function<bool()> stopping)
    : transport_(transport), limits_(limits), stopping_(std::move(stopping)) {}

// Appends one read of at most 16 KiB to buffer_. A slice that times out is not an end by itself:
// the loop asks stopping_ again and reports TimedOut only once the caller's own deadline has
// passed.
RequestReader::Fill RequestReader::fill(Deadline deadline) {
  char chunk[16 * 1024];
  for (;;) {
    if (stopping_ && stopping_()) return Fill::Stopped;
    const Deadline sliceEnd = std::min<Deadline>(deadline, Clock::now() + kSlice);
    const ReadResult got = transport_.read(chunk, sizeof chunk, sliceEnd);
    switch (got.status) {
      case ReadStatus::Data:
        buffer_.append(chunk, got.bytes);
        return Fill::Data;
      case ReadStatus::Closed: return Fill::Closed;
      case ReadStatus::Failed: return Fill::Failed;
      case ReadStatus::TimedOut:
        if (Clock::now() >= deadline) return Fill::TimedOut;
        break;
    }
  }
}

// May leave more than `size` bytes in buffer_, since a read takes whatever has arrived; callers
// erase only their part. With enough bytes already buffered it returns without reading.
RequestReader::Fill RequestReader::fillTo(std::size_t size, Deadline deadline) {
  while (buffer_.size() < size) {
    const Fill filled = fill(deadline);
    if (filled != Fill::Data) return filled;
  }
  return Fill::Data;
}

bool RequestReader::waitForNext(Deadline deadline, const std::function<bool()>& yield) {
  const Deadline yieldFrom = Clock::now() + limits_.idleTimeWhenBusy;
  // Bytes left over from an earlier read would not make the socket readable again, so buffered
  // data has to be looked at before waiting on it.
  while (buffer_.empty() && !transport_.hasPending()) {
    if (stopping_ && stopping_()) return false;
    if (yield && Clock::now() >= yieldFrom && yield()) return false;
    const Deadline sliceEnd = std::min<Deadline>(deadline, Clock::now() + kSlice);
    if (waitFor(transport_.socket(), false, sliceEnd)) return true;
    if (Clock::now() >= deadline) return false;
  }
  return true;
}

// Fills `head` as the parsing proceeds, so a refusal after the request line still has a method and
// target to report, while one before it leaves `head` untouched. Both deadlines run from this
// call: with the defaults, a head that takes 4 s leaves 56 s for the body.
ReadOutcome RequestReader::read(RequestHead& head, const std::function<bool()>& yield) {
  const Deadline start = Clock::now();
  const Deadline headDeadline = start + limits_.headTime;
  const Deadline requestDeadline = start + limits_.requestTime;
  // Maps a failed wait for the head. Silence or a close with nothing buffered is an ordinary end
  // of the connection; with part of a head received, a timeout earns a 408 and a close counts as a
  // failure.
  const auto ended = [&](Fill fill) -> ReadOutcome {
    switch (fill) {
      case Fill::TimedOut:
        if (buffer_.empty()) return NoRequest::TimedOut;
        return Refusal{408, "the request was not received in time"};
      case Fill::Closed: return buffer_.empty() ? NoRequest::Closed : NoRequest::Failed;
      case Fill::Stopped: return NoRequest::Stopped;
      default: return NoRequest::Failed;
    }
  };

  // The head: up to the empty line. Empty lines before a request line are skipped.
  std::size_t headEnd = std::string::npos;
  std::size_t scanned = 0;
  for (;;) {
    while (buffer_.starts_with("\r\n")) buffer_.erase(0, 2);
    headEnd = buffer_.find("\r\n\r\n", scanned);
    if (headEnd != std::string::npos) break;
    if (buffer_.size() > limits_.maxHeadBytes) {
      return Refusal{431, "the request head is too large"};
    }
    // The four-byte terminator may be split between two reads, so the last three bytes are
    // searched again: after 100 bytes without a match the next search starts at 97. Earlier bytes
    // are not rescanned.
    scanned = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
    const Deadline now = Clock::now();
    if (yield && now - start >= limits_.headTimeWhenBusy && yield()) {
      return Refusal{408, "the request was not received in time"};
    }
    // Waiting at most 500 ms at a time brings the loop back to ask `yield` again; only a timeout
    // past headDeadline ends the head.
    const Fill filled = fill(std::min<Deadline>(headDeadline, now + kSlice * 5));
    if (filled == Fill::TimedOut && Clock::now() < headDeadline) continue;
    if (filled != Fill::Data) return ended(filled);
  }
  // The check in the loop runs only while the terminator is missing, so a head completed by the
  // read that took it over the limit is caught here.
  if (headEnd + 4 > limits_.maxHeadBytes) return Refusal{431, "the request head is too large"};
  const std::string text = buffer_.substr(0, headEnd + 2);  // each line ends with CRLF
  buffer_.erase(0, headEnd + 4);

  std::string rewritten;
  std::optional<std::size_t> contentLength;
  bool chunked = false;
  bool expectContinue = false;
  std::string coding;
  std::size_t lineStart = 0;
  for (bool first = true; lineStart < text.size(); first = false) {
    const std::size_t lineEnd = text.find("\r\n", lineStart);
    const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (first) {
      const std::size_t space = line.find(' ');
      // For "GET /v1/a HTTP/1.1" the spaces are at 3 and 9, which gives the five-character target
      // "/v1/a". Without a second space the length is huge and substr clips it, so the target is
      // still recorded before the refusal.
      const std::size_t secondSpace = line.find(' ', space == std::string_view::npos ? space : space + 1);
      head.method = std::string(line.substr(0, space));
      if (space != std::string_view::npos) {
        head.target = std::string(line.substr(space + 1, secondSpace - space - 1));
      }
      if (space == std::string_view::npos || secondSpace == std::string_view::npos) {
        return Refusal{400, "the request line is malformed"};
      }
      rewritten.append(line).append("\r\n");
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Refusal{400, "a request header is malformed"};
    }
    const std::string name = lower(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") {
      const auto length = decimal(value);
      // A repeated Content-Length is accepted only when it gives the same number; differing
      // lengths would leave the end of the body ambiguous.
      if (!length || (contentLength && *contentLength != *length)) {
        return Refusal{400, "the Content-Length of the request is invalid"};
      }
      contentLength = length;
    } else if (name == "transfer-encoding") {
      // A list such as "gzip, chunked" is refused as well, and so is a second Transfer-Encoding
      // field.
      if (lower(value) != "chunked" || chunked) {
        return Refusal{501, "only the chunked transfer coding is supported"};
      }
      chunked = true;
    } else if (name == "content-encoding") {
      if (!coding.empty()) return Refusal{415, "only one content coding is supported"};
      coding = lower(value);
    } else if (name == "expect") {
      if (lower(value) != "100-continue") return Refusal{417, "only \"Expect: 100-continue\" is supported"};
      expectContinue = true;
    } else {
      // The fields handled above are left out of the rewritten head because they describe the body
      // as sent, which no longer matches once it is unchunked or decoded.
      if (name == "origin") head.origin = std::string(value);
      rewritten.append(line).append("\r\n");
    }
  }
  if (chunked && contentLength) {
    return Refusal{400, "a request may not have both Content-Length and chunked coding"};
  }
  const bool identity = coding.empty() || coding == "identity";
  if (!identity && coding != "gzip" && coding != "x-gzip" && coding != "deflate") {
    return Refusal{415, "the content coding \"" + coding + "\" is not supported"};
  }
  // Refusing a declared length here comes before the 100 Continue, so a client that waits for it
  // need not send the oversized body.
  if (contentLength && *contentLength > limits_.maxBodyBytes) {
    return Refusal{413, "the request body is too large"};
  }
  const Deadline writeDeadline = Clock::now() + limits_.headTime;
  if (expectContinue && (chunked || contentLength.value_or(0) > 0) &&
      !transport_.write("HTTP/1.1 100 Continue\r\n\r\n", writeDeadline)) {
    return NoRequest::Failed;
  }

  // The body, as sent.
  std::string body;
  // With neither a length nor chunked coding the request has no body, and whatever follows the
  // head belongs to the next request.
  if (contentLength) {
    if (const Fill filled = fillTo(*contentLength, requestDeadline); filled != Fill::Data) {
      return filled == Fill::TimedOut ? ReadOutcome(Refusal{408, "the request was not received in time"})
                                      : ReadOutcome(NoRequest::Failed);
    }
    body = buffer_.substr(0, *contentLength);
    buffer_.erase(0, *contentLength);
  } else if (chunked) {
    // After the zero-size chunk the same loop reads trailer lines and discards them up to the
    // empty line, so that they are not taken for the start of the next request.
    for (bool trailer = false;;) {
      std::size_t lineEnd;
      while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
        if (buffer_.size() > 4096) return Refusal{400, "a chunk of the request body is malformed"};
        if (const Fill filled = fill(requestDeadline); filled != Fill::Data) {
          return filled == Fill::TimedOut ? ReadOutcome(Refusal{408, "the request was not received in time"})
                                          : ReadOutcome(NoRequest::Failed);
        }
      }
      const std::string line = buffer_.substr(0, lineEnd);
      buffer_.erase(0, lineEnd + 2);
      if (trailer) {
        if (line.empty()) break;  // the end of the trailer fields
        continue;
      }
      const auto size = chunkSize(line);
      if (!size) return Refusal{400, "a chunk of the request body is malformed"};
      if (*size == 0) {
        trailer = true;
        continue;
      }
      // body never exceeds maxBodyBytes, so the subtraction cannot wrap, whereas adding the sizes
      // could. With a limit of 1000 and 900 bytes collected, a chunk of 101 is refused before its
      // data is awaited.
      if (*size > limits_.maxBodyBytes - body.size()) {
        return Refusal{413, "the request body is too large"};
      }
      // The two extra bytes are the CRLF that closes the chunk: "hello" needs 7 bytes buffered,
      // with the CRLF at offset 5.
      if (const Fill filled = fillTo(*size + 2, requestDeadline); filled != Fill::Data) {
        return filled == Fill::TimedOut ? ReadOutcome(Refusal{408, "the request was not received in time"})
                                        : ReadOutcome(NoRequest::Failed);
      }
      if (buffer_.compare(*size, 2, "\r\n") != 0) {
        return Refusal{400, "a chunk of the request body is malformed"};
      }
      body.append(buffer_, 0, *size);
      buffer_.erase(0, *size + 2);
    }
  }

  // An empty body skips decoding, since zero bytes are not a valid compressed stream and would be
  // refused with 400.
  if (!identity && !body.empty()) {
    auto decoded = decodeBody(body, coding, limits_.maxDecodedBytes);
    if (auto* refusal = std::get_if<Refusal>(&decoded)) return std::move(*refusal);
    body = std::move(std::get<std::string>(decoded));
  }
  // A request that declared no body gets no Content-Length; otherwise the value is the size after
  // decoding.
  if (contentLength || chunked) rewritten += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  rewritten += "\r\n";
  rewritten += body;
  return rewritten;
}

// `coding` appears only in the error text; the wrapper is recognised from the data itself.
std::variant<std::string, Refusal> decodeBody(std::string_view body, std::string_view coding,
                                              std::size_t maxDecodedBytes) {
  z_stream stream{};
  // 32 added to the window bits accepts both the gzip and the zlib wrapper ("deflate").
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return Refusal{500, "cannot start decompressing"};
  // Frees zlib's state on every return below.
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  std::string decoded;
  char chunk[64 * 1024];
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - stream.avail_out;
    // Checked before the append, so decoded stays within the limit and a small body that expands
    // enormously costs at most one extra 64 KiB chunk.
    if (produced > maxDecodedBytes - decoded.size()) {
      return Refusal{413, "the request body is too large once decompressed"};
    }
    decoded.append(chunk, produced);
    if (status == Z_STREAM_END) {
      if (stream.avail_in != 0) break;  // bytes after the compressed stream
      return decoded;
    }
    // A truncated stream ends here: the input is used up, no more output comes and Z_STREAM_END
    // was never reached.
    if (status != Z_OK || (produced == 0 && stream.avail_in == 0)) break;
  }
  return Refusal{400, "the request body is not valid " + std::string(coding) + " data"};
}

}  // namespace haulvane::server::http
