#include "requests.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "haulvane/json_nesting.h"
#include "identity.h"
#include "permissions.h"
#include "save_file.h"
#include "window_ops.h"

namespace haulvane::host {
namespace {

// Requests travel as JSON text and answers come back as JSON text, which the document parses.
// A string crosses WebKit's process boundary far more cheaply than a structured object, and
// the bridge already writes its results as text.

constexpr const char* kHandlerName = "haulvane";

struct ViewLink {
  WebKitWebView* view;  // not owned: the link lives as long as the view's content manager
  GtkWindow* window;
  HostServices* services;
};

// A reply kept alive until its work is done elsewhere; answered on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply() const { return reply_; }
  JSCContext* context() const { return context_; }

  bridge::Reply result;

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

void answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  JSCValue* value = jsc_value_new_string(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void refuse(WebKitScriptMessageReply* reply, const std::string& message) {
  webkit_script_message_reply_return_error_message(reply, message.c_str());
}

void answerBridge(WebKitScriptMessageReply* reply, JSCContext* context, const bridge::Reply& result) {
  if (result.ok)
    answer(reply, context, result.text);
  else
    refuse(reply, result.text);
}

// Bridge requests handed to the workers and not yet answered (main thread only).
std::size_t bridgeRequestsOutstanding = 0;

// How long the window thread may spend answering a select itself before leaving it to a
// worker: well under a frame, and a short read takes a few tens of microseconds.
constexpr std::chrono::microseconds kSelectOnWindowThreadBudget{500};

gboolean finishBridgeReply(gpointer data) {
  const std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  --bridgeRequestsOutstanding;
  answerBridge(pending->reply(), pending->context(), pending->result);
  return G_SOURCE_REMOVE;
}

// A short read is answered on the window thread: handing it to a worker and its reply back
// costs two thread wake-ups and a main loop iteration, several times the read itself. Only
// while no other bridge request is outstanding, so that answers come in the order of the
// requests and a read never overtakes a write sent before it.
bool answeredAtOnce(bridge::Bridge& bridge, const nlohmann::json& request, WebKitScriptMessageReply* reply,
                    JSCContext* context) {
  if (bridgeRequestsOutstanding != 0) return false;
  const auto db = request.find("db");
  const auto query = request.find("query");
  if (db == request.end() || !db->is_string() || query == request.end() || !query->is_string()) return false;
  const auto values = request.find("values");
  static const nlohmann::json kNoValues;
  const auto quick = bridge.selectWithoutWaiting(db->get_ref<const std::string&>(), query->get_ref<const std::string&>(),
                                                 values != request.end() ? *values : kNoValues,
                                                 kSelectOnWindowThreadBudget);
  if (!quick) return false;
  answerBridge(reply, context, *quick);
  return true;
}

void runOnBridge(ViewLink& link, std::string_view command, nlohmann::json request, WebKitScriptMessageReply* reply,
                 JSCContext* context) {
  bridge::Bridge& bridge = link.services->bridge;
  if (command == "select" && answeredAtOnce(bridge, request, reply, context)) return;
  request.erase("op");
  request["cmd"] = command;
  auto pending = std::make_unique<PendingReply>(reply, context);
  ++bridgeRequestsOutstanding;
  auto work = [&bridge, request = std::move(request), pending = pending.release()]() {
    pending->result = bridge.handle(request);
    // Answered ahead of idle work (drawing, timers) so a reply does not wait for the window
    // to become idle: each round trip of a sequence of statements pays this wait.
    g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, finishBridgeReply, pending, nullptr);
  };
  // Writes run one after another in the order they were sent: the database takes one writer
  // at a time anyway (a second one would sleep in its busy wait), statements sent together keep
  // their order (views are listed in the order they were made), and consecutive statements
  // stay on one connection, which need not read the changed schema again.
  if (command == "execute")
    link.services->workers.postInOrder(std::move(work));
  else
    link.services->workers.post(std::move(work));
}

// Completion of a window operation that finishes later (maximise and restore).
Done answerNullWhenDone(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending]() { answer(pending->reply(), pending->context(), "null"); };
}

// Completion of a server request: its JSON answer, whenever it is ready (main thread).
JsonAnswer answerJsonWhenDone(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending](const nlohmann::json& value) { answer(pending->reply(), pending->context(), value.dump()); };
}

void runServerRequest(ServerTrust& servers, Operation operation, const nlohmann::json& request, JsonAnswer done) {
  const auto entry = request.find("entry");
  const bool hasEntry = entry != request.end() && entry->is_string();
  switch (operation) {
    case Operation::ServerGet: servers.current(std::move(done)); break;
    case Operation::ServerTest: servers.test(hasEntry ? entry->get<std::string>() : std::string(), std::move(done)); break;
    case Operation::ServerSave:
      servers.save(hasEntry ? std::optional<std::string>(entry->get<std::string>()) : std::nullopt, std::move(done));
      break;
    default: break;
  }
}

// "file.save" {name, text}: answers the path written, null when the user cancelled; refused
// when the request lacks its text or the file cannot be written.
void saveFile(GtkWindow* window, const nlohmann::json& request, WebKitScriptMessageReply* reply, JSCContext* context) {
  const auto name = request.find("name");
  const auto text = request.find("text");
  if (text == request.end() || !text->is_string()) {
    refuse(reply, "file.save needs a text");
    return;
  }
  const std::string suggested = name != request.end() && name->is_string() ? name->get<std::string>() : "export.csv";
  auto pending = std::make_shared<PendingReply>(reply, context);
  saveTextFile(window, suggested, text->get<std::string>(), [pending](const SaveOutcome& outcome) {
    if (!outcome.error.empty())
      refuse(pending->reply(), "file not saved: " + outcome.error);
    else
      answer(pending->reply(), pending->context(), outcome.path ? nlohmann::json(*outcome.path).dump() : "null");
  });
}

bool fromApplicationDocument(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, kOriginPrefix);
}

// The request's JSON text: the message itself, or (from hand-written scripts) an object's.
std::string requestText(JSCValue* message) {
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
  std::string copy = text ? text : "";
  g_free(text);
  return copy;
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& link = *static_cast<ViewLink*>(data);
  JSCContext* context = jsc_value_get_context(message);

  if (!fromApplicationDocument(link.view)) {
    refuse(reply, "request refused: the page is not the application's document");
    return TRUE;
  }
  // Nesting is refused before the text becomes a value: copying or writing out a value nested
  // a hundred thousand levels deep would overflow the window thread's stack.
  const std::string text = requestText(message);
  if (bridge::nestsDeeperThan(std::string_view(text))) {
    refuse(reply, bridge::kNestedTooDeeply);
    return TRUE;
  }
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  if (!request.is_object()) {
    refuse(reply, "malformed request");
    return TRUE;
  }
  const auto op = request.find("op");
  const std::string opName = op != request.end() && op->is_string() ? op->get<std::string>() : std::string();
  const auto operation = permittedOperation(opName);
  if (!operation) {
    refuse(reply, "operation not permitted: " + opName);
    return TRUE;
  }

  GtkWindow* window = link.window;
  switch (*operation) {
    case Operation::AppName: answer(reply, context, nlohmann::json(kProductName).dump()); break;
    case Operation::AppVersion: answer(reply, context, nlohmann::json(kVersion).dump()); break;
    case Operation::WindowCenter:
      centerWindow(window);
      answer(reply, context, "null");
      break;
    case Operation::WindowMaximize: maximizeWindow(window, answerNullWhenDone(reply, context)); break;
    case Operation::WindowUnmaximize: unmaximizeWindow(window, answerNullWhenDone(reply, context)); break;
    case Operation::WindowToggleMaximize: toggleMaximizeWindow(window, answerNullWhenDone(reply, context)); break;
    case Operation::WindowMinimize:
      minimizeWindow(window);
      answer(reply, context, "null");
      break;
    case Operation::WindowClose:
      answer(reply, context, "null");
      closeWindowSoon(window);
      break;
    case Operation::WindowIsMaximized: answer(reply, context, isWindowMaximized(window) ? "true" : "false"); break;
    case Operation::WindowStartDragging:
      startWindowDrag(window);
      answer(reply, context, "null");
      break;
    case Operation::DbLoad:
    case Operation::DbExecute:
    case Operation::DbSelect:
    case Operation::DbClose: runOnBridge(link, *bridgeCommand(*operation), std::move(request), reply, context); break;
    case Operation::ServerGet:
    case Operation::ServerTest:
    case Operation::ServerSave:
      runServerRequest(link.services->servers, *operation, request, answerJsonWhenDone(reply, context));
      break;
    case Operation::FileSave: saveFile(window, request, reply, context); break;
  }
  return TRUE;
}

}  // namespace

void attachRequestHandler(WebKitWebView* view, GtkWindow* window, HostServices& services) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  auto link = std::make_unique<ViewLink>(ViewLink{view, window, &services});
  g_signal_connect(manager, "script-message-with-reply-received::haulvane", G_CALLBACK(onMessage), link.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  // The link belongs to the content manager and goes when it does.
  g_object_set_data_full(G_OBJECT(manager), "haulvane-view-link", link.release(),
                         [](gpointer data) { delete static_cast<ViewLink*>(data); });
}

}  // namespace haulvane::host
