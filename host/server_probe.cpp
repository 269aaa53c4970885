/*
 * Asks a server who it is over a connection whose certificate has already matched, and hands the
 * result to a callback. probeServer connects and writes one request; after that readMore and
 * onRead alternate until statusIn recognises a whole answer, the connection ends or the size limit
 * is passed. A single Question travels through these steps: each callback takes it back from its
 * raw pointer and passes it on, and answerWith ends the exchange.
 */
#include "server_probe.h"

#include <cstdlib>
#include <memory>
#include <utility>

namespace haulvane::host {
namespace {

// A status answer is a small JSON object; anything longer is not one.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
constexpr gsize kReadChunk = 8192;

// One question under way: owned by the GIO callbacks until it reports. The exchange is one
// HTTP/1.0 request answered whole, over the very connection whose certificate was checked: an
// HTTP library would open connections of its own.
struct Question {
  std::function<void(ServerProbe)> done;
  std::shared_ptr<GIOStream> stream;
  std::string request;
  std::string answer;
};

// The JSON body of a "200" answer, when `answer` holds all of it.
std::optional<nlohmann::json> statusIn(const std::string& answer, bool ended) {
  const std::size_t headEnd = answer.find("\r\n\r\n");
  if (headEnd == std::string::npos || !answer.starts_with("HTTP/1.")) return std::nullopt;
  const std::size_t space = answer.find(' ');
  if (space == std::string::npos || answer.compare(space + 1, 3, "200") != 0) return std::nullopt;
  std::string head = answer.substr(0, headEnd);
  // Header names are case-insensitive, so the whole head is lowered before the length is looked
  // for in it.
  for (char& c : head) c = static_cast<char>(g_ascii_tolower(c));
  const std::string body = answer.substr(headEnd + 4);
  const std::size_t length = head.find("\r\ncontent-length:");
  if (length != std::string::npos) {
    // The searched text is 17 characters long, CR and LF included, so the number starts right
    // after it. With a declared length of 20 and 12 body bytes received, the next line reports
    // nothing yet and reading goes on.
    const std::size_t declared = std::strtoul(head.c_str() + length + 17, nullptr, 10);
    if (body.size() < declared) return std::nullopt;
    // With exceptions switched off, malformed text gives a discarded value, which is not an object
    // and so counts as no answer.
    nlohmann::json parsed = nlohmann::json::parse(body.substr(0, declared), nullptr, false);
    if (parsed.is_object()) return parsed;
    return std::nullopt;
  }
  if (!ended) return std::nullopt;  // an HTTP/1.0 answer without a length ends with the connection
  nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) return parsed;
  return std::nullopt;
}

// The outcome is Matched even without a status, because the certificate was checked before
// anything was asked. The callback is moved out first, so the stream and the buffers are gone by
// the time it runs.
void answerWith(std::unique_ptr<Question> question, std::optional<nlohmann::json> status) {
  g_io_stream_close(question->stream.get(), nullptr, nullptr);
  auto done = std::move(question->done);
  question.reset();
  done({CertificateCheck::Matched, {}, std::move(status)});
}

void readMore(std::unique_ptr<Question> question);

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  // A failed read (null) and the regular end of the stream (zero bytes) both count as the end.
  const bool ended = bytes == nullptr || g_bytes_get_size(bytes) == 0;
  if (bytes) {
    gsize size = 0;
    const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    question->answer.append(chunk, size);
    g_bytes_unref(bytes);
  }
  std::optional<nlohmann::json> status = statusIn(question->answer, ended);
  // The limit is tested after the append, so the buffer can pass it by up to one chunk.
  if (status || ended || question->answer.size() > kMaxAnswerBytes) {
    answerWith(std::move(question), std::move(status));
    return;
  }
  readMore(std::move(question));
}

void readMore(std::unique_ptr<Question> question) {
  GInputStream* input = g_io_stream_get_input_stream(question->stream.get());
  g_input_stream_read_bytes_async(input, kReadChunk, G_PRIORITY_DEFAULT, nullptr, onRead, question.release());
}

void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) {
    answerWith(std::move(question), std::nullopt);
    return;
  }
  readMore(std::move(question));
}

}  // namespace

void probeServer(const PinnedServer& server, std::function<void(ServerProbe)> done) {
  const std::string host = server.address();
  connectPinned(server, nullptr, Waiting::Bounded, [host, done = std::move(done)](PinnedConnection connection) {
    if (connection.outcome != CertificateCheck::Matched) {
      done({connection.outcome, std::move(connection.message), std::nullopt});
      return;
    }
    auto question = std::make_unique<Question>();
    question->done = done;
    question->stream = std::move(connection.stream);
    question->request = "GET / HTTP/1.0\r\nHost: " + host + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    GOutputStream* output = g_io_stream_get_output_stream(question->stream.get());
    // GIO does not copy the buffer it writes from, so the request has to live in the Question
    // until onWritten. The references are taken before release() empties the pointer.
    const std::string& request = question->request;
    g_output_stream_write_all_async(output, request.data(), request.size(), G_PRIORITY_DEFAULT, nullptr, onWritten,
                                    question.release());
  });
}

}  // namespace haulvane::host
