/*
 * Inflates a compressed request body chunk by chunk and returns either the whole decoded text or a
 * refusal.
 */
#include "http/body_coding.h"

#include <zlib.h>

namespace haulvane::server::http {

std::variant<std::string, Refusal> decodeBody(std::string_view body, std::string_view coding,
                                              std::size_t maxDecodedBytes) {
  z_stream stream{};
  // 32 added to the window bits accepts both the gzip and the zlib wrapper ("deflate").
  if (inflateInit2(&stream, 15 + 32) != Z_OK) return Refusal{500, "cannot start decompressing"};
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
    // The decoded text never exceeds the limit, so this cannot wrap: with a limit of 100000, a
    // first chunk of 65536 leaves 34464, and a larger second one is refused before it is appended.
    if (produced > maxDecodedBytes - decoded.size()) {
      return Refusal{413, "the request body is too large once decompressed"};
    }
    decoded.append(chunk, produced);
    if (status == Z_STREAM_END) {
      if (stream.avail_in != 0) break;  // bytes after the compressed stream
      return decoded;
    }
    // A truncated body ends here, since inflate makes no progress once the input has run out.
    if (status != Z_OK || (produced == 0 && stream.avail_in == 0)) break;
  }
  return Refusal{400, "the request body is not valid " + std::string(coding) + " data"};
}

}  // namespace haulvane::server::http
