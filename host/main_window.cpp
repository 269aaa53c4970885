#include "main_window.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "drag_regions.h"
#include "identity.h"
#include "navigation.h"
#include "printing.h"
#include "web_view_memory.h"

namespace haulvane::host {
namespace {

// Main windows still open; the process ends when the last one closes.
int g_openWindows = 0;
int g_exitCode = 0;

// A web process that ends again and again (a page that crashes it at every start) is not
// reloaded for ever: after this many reloads within this time the application gives up.
constexpr std::size_t kMaxReloads = 3;
constexpr gint64 kReloadWindowUs = 60 * G_USEC_PER_SEC;

WebKitSettings* documentSettings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, std::getenv("HAULVANE_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("HAULVANE_CONSOLE") != nullptr);
  applyDocumentViewSettings(settings);
  return settings;
}

WebKitUserContentManager* contentManagerWithDragRegions() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

// Before the document has ever loaded, a web process that ends means the web view could not
// start: report it and end. Later, a crashed page is reloaded in the same window, a few times.
struct ViewHealth {
  bool loadedOnce = false;
  bool driven = false;  // a test driver navigates the view itself and sees its own failures
  GtkWidget* window = nullptr;
  std::deque<gint64> reloads;  // monotonic times of the recent reloads
};

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<ViewHealth*>(data)->loadedOnce = true;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  const auto* health = static_cast<ViewHealth*>(data);
  if (!health->driven && !health->loadedOnce && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    std::fprintf(stderr, "haulvane: the web view could not load %s: %s\n", uri, error->message);
    std::exit(1);
  }
  return FALSE;
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED             ? "the web process crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "the web process exceeded its memory limit"
                                                                          : "the web process was terminated";
  auto* health = static_cast<ViewHealth*>(data);
  if (!health->loadedOnce) {
    std::fprintf(stderr, "haulvane: the web view could not start: %s\n", why);
    std::exit(1);
  }
  const gint64 now = g_get_monotonic_time();
  while (!health->reloads.empty() && now - health->reloads.front() > kReloadWindowUs) health->reloads.pop_front();
  if (health->reloads.size() >= kMaxReloads) {
    std::fprintf(stderr, "haulvane: %s again after %zu reloads within %d seconds; giving up\n", why,
                 health->reloads.size(), static_cast<int>(kReloadWindowUs / G_USEC_PER_SEC));
    g_exitCode = 1;
    // Closed once this signal has returned: the view must not be destroyed inside its own
    // signal. The last window closing ends the main loop.
    g_idle_add(
        [](gpointer window) -> gboolean {
          gtk_widget_destroy(GTK_WIDGET(window));
          g_object_unref(window);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(health->window));
    return;
  }
  health->reloads.push_back(now);
  std::fprintf(stderr, "haulvane: %s; reloading the document\n", why);
  webkit_web_view_reload(view);
}

// The window and task-bar icon, compiled into the executable.
void setWindowIcon(GtkWindow* window) {
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/app/host/haulvane-128.png", nullptr)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
}

void onViewClose(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void onWindowDestroyed(GtkWidget*, gpointer) {
  if (--g_openWindows == 0) gtk_main_quit();
}

// The window draws its own frame (client-side decorations) so that it keeps the system's drop
// shadow and resize edges without a system title bar: its title bar is an empty widget of no
// height, and the document draws the only visible one.
void useDocumentTitleBar(GtkWindow* window) {
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_name(titlebar, "haulvane-titlebar");
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "#haulvane-titlebar { min-height: 0; padding: 0; margin: 0; border: none; background: none; box-shadow: none; }",
      -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_titlebar(window, titlebar);
}

}  // namespace

int mainWindowExitCode() { return g_exitCode; }

WebKitWebView* createMainWindow(const MainWindowOptions& options) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  gtk_window_set_title(gtkWindow, kProductName);
  gtk_window_set_role(gtkWindow, kMainWindowLabel);
  gtk_widget_set_name(window, kMainWindowLabel);
  useDocumentTitleBar(gtkWindow);
  gtk_window_set_default_size(gtkWindow, kInitialWidth, kInitialHeight);
  gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(gtkWindow, TRUE);
  setWindowIcon(gtkWindow);

  WebKitSettings* settings = documentSettings();
  WebKitUserContentManager* manager = contentManagerWithDragRegions();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                            "web-context", options.context,
                                            "user-content-manager", manager,
                                            "settings", settings,
                                            "is-controlled-by-automation", options.driven ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(manager);

  attachRequestHandler(view, gtkWindow, *options.services);
  handlePrinting(view, gtkWindow);
  keepOnApplicationDocument(view, gtkWindow);

  auto* health = new ViewHealth{false, options.driven, window, {}};
  g_object_set_data_full(G_OBJECT(view), "haulvane-health", health,
                         [](gpointer data) { delete static_cast<ViewHealth*>(data); });
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), health);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), health);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), health);
  g_signal_connect(view, "close", G_CALLBACK(onViewClose), window);
  g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), nullptr);
  ++g_openWindows;

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_window_present(gtkWindow);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  if (options.loadStart) webkit_web_view_load_uri(view, kStartUri);
  return view;
}

}  // namespace haulvane::host
