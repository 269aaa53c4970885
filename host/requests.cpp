#include "requests.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "identity.h"
#include "permissions.h"
#include "window_ops.h"

namespace haulvane::host {
namespace {

constexpr const char* kHandlerName = "haulvane";

struct ViewLink {
  WebKitWebView* view;  // not owned: the link lives as long as the view's content manager
  GtkWindow* window;
  HostServices* services;
};

// A reply kept alive until a worker has finished; answered on the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bridge::Reply result;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

void returnJson(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  JSCValue* value = jsc_value_new_from_json(context, json.c_str());
  if (!value) {
    webkit_script_message_reply_return_error_message(reply, "the host produced an unreadable answer");
    return;
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void returnBool(WebKitScriptMessageReply* reply, JSCContext* context, bool value) {
  JSCValue* answer = jsc_value_new_boolean(context, value);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

void returnNull(WebKitScriptMessageReply* reply, JSCContext* context) {
  JSCValue* answer = jsc_value_new_null(context);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

void returnString(WebKitScriptMessageReply* reply, JSCContext* context, const char* text) {
  JSCValue* answer = jsc_value_new_string(context, text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
}

gboolean finishPending(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  if (pending->result.ok)
    returnJson(pending->reply, pending->context, pending->result.text);
  else
    webkit_script_message_reply_return_error_message(pending->reply, pending->result.text.c_str());
  return G_SOURCE_REMOVE;
}

void runOnBridge(ViewLink& link, std::string_view command, JSCValue* message, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(message, 0);
  nlohmann::json request = nlohmann::json::parse(text ? text : "null", nullptr, false);
  g_free(text);
  if (!request.is_object()) {
    webkit_script_message_reply_return_error_message(reply, "malformed request");
    return;
  }
  request.erase("op");
  request["cmd"] = command;
  auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(message));
  bridge::Bridge& bridge = link.services->bridge;
  link.services->workers.post([&bridge, request = std::move(request), pending = pending.release()]() mutable {
    pending->result = bridge.handle(request);
    g_idle_add(finishPending, pending);
  });
}

// Completion callback for window operations that finish later (maximise and restore).
Done replyWhenDone(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  return [pending]() { returnNull(pending->reply, pending->context); };
}

bool fromApplicationDocument(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && g_str_has_prefix(uri, kOriginPrefix);
}

gboolean onMessage(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& link = *static_cast<ViewLink*>(data);
  JSCContext* context = jsc_value_get_context(message);

  if (!fromApplicationDocument(link.view)) {
    webkit_script_message_reply_return_error_message(reply, "request refused: the page is not the application's document");
    return TRUE;
  }
  std::string opName;
  if (jsc_value_is_object(message)) {
    JSCValue* op = jsc_value_object_get_property(message, "op");
    if (jsc_value_is_string(op)) {
      char* text = jsc_value_to_string(op);
      opName = text;
      g_free(text);
    }
    g_object_unref(op);
  }
  const auto operation = permittedOperation(opName);
  if (!operation) {
    const std::string refusal = "operation not permitted: " + opName;
    webkit_script_message_reply_return_error_message(reply, refusal.c_str());
    return TRUE;
  }

  GtkWindow* window = link.window;
  switch (*operation) {
    case Operation::AppName: returnString(reply, context, kProductName); break;
    case Operation::AppVersion: returnString(reply, context, kVersion); break;
    case Operation::WindowCenter:
      centerWindow(window);
      returnNull(reply, context);
      break;
    case Operation::WindowMaximize: maximizeWindow(window, replyWhenDone(reply, context)); break;
    case Operation::WindowUnmaximize: unmaximizeWindow(window, replyWhenDone(reply, context)); break;
    case Operation::WindowToggleMaximize: toggleMaximizeWindow(window, replyWhenDone(reply, context)); break;
    case Operation::WindowMinimize:
      minimizeWindow(window);
      returnNull(reply, context);
      break;
    case Operation::WindowClose:
      returnNull(reply, context);
      closeWindowSoon(window);
      break;
    case Operation::WindowIsMaximized: returnBool(reply, context, isWindowMaximized(window)); break;
    case Operation::WindowStartDragging:
      startWindowDrag(window);
      returnNull(reply, context);
      break;
    case Operation::DbLoad:
    case Operation::DbExecute:
    case Operation::DbSelect:
    case Operation::DbClose: runOnBridge(link, *bridgeCommand(*operation), message, reply); break;
  }
  return TRUE;
}

}  // namespace

void attachRequestHandler(WebKitWebView* view, GtkWindow* window, HostServices& services) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  auto* link = new ViewLink{view, window, &services};
  // The link belongs to the content manager and goes when it does.
  g_object_set_data_full(G_OBJECT(manager), "haulvane-view-link", link,
                         [](gpointer data) { delete static_cast<ViewLink*>(data); });
  g_signal_connect(manager, "script-message-with-reply-received::haulvane", G_CALLBACK(onMessage), link);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

}  // namespace haulvane::host
