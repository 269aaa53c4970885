/*
 * Filters the web view's policy decisions so that only the application's own pages load in it.
 * Other navigations and all new-window requests are cancelled, then handed to the desktop's URI
 * handler if they are http or https, or logged.
 */
#include "navigation.h"

#include <cstdio>

#include "identity.h"

namespace haulvane::host {
namespace {

bool isApplicationDocument(const char* uri) { return g_str_has_prefix(uri, kOriginPrefix); }

bool isWebLink(const char* uri) {
  // Null when the text has no scheme, as with an empty string; g_free accepts that.
  char* scheme = g_uri_parse_scheme(uri);
  const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return web;
}

void openInBrowser(GtkWindow* window, const char* uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "haulvane: could not open %s in the browser: %s\n", uri, error->message);
    g_error_free(error);
  }
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer window) {
  // FALSE leaves the decision to WebKit's default handling. Response decisions must leave here,
  // because they are not the navigation type cast to below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  // The document's own pages load in place; it never asks for a second window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isApplicationDocument(uri)) return FALSE;
  // Cancels the load in the view; the TRUE returned below tells WebKit that the decision has been
  // made.
  webkit_policy_decision_ignore(decision);
  if (isWebLink(uri))
    openInBrowser(GTK_WINDOW(window), uri);
  else
    std::fprintf(stderr, "haulvane: refused to open %s\n", uri);
  return TRUE;
}

}  // namespace

void keepOnApplicationDocument(WebKitWebView* view, GtkWindow* window) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), window);
}

}  // namespace haulvane::host
