#include "application.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "haulvane/bridge.h"
#include "haulvane/worker_pool.h"
#include "identity.h"
#include "local_server.h"
#include "main_window.h"
#include "scheme.h"
#include "server_trust.h"
#include "user_config.h"
#include "web_view_memory.h"

namespace haulvane::host {
namespace {

constexpr std::size_t kBridgeWorkers = 4;

std::filesystem::path cacheDir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / kApplicationId;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".cache" / kApplicationId;
}

// The language the document is shown in, as a BCP 47 tag: the user's locale (LC_ALL, then
// LC_MESSAGES, then LANG, as gettext reads them), or Indian English when none is set. Without
// it WebKit falls back to American English for the C locale, and every date field reads month
// first.
std::string documentLanguage() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      locale = value;
      break;
    }
  }
  locale = locale.substr(0, locale.find_first_of(".@"));  // en_GB.UTF-8@euro -> en_GB
  if (locale.empty() || locale == "C" || locale == "POSIX") return kDefaultLanguage;
  for (char& c : locale)
    if (c == '_') c = '-';
  return locale;
}

// The web view keeps the document's storage (local storage included) in a persistent folder,
// so the signed-in session survives restarts.
WebKitWebContext* createWebContext(const std::filesystem::path& dataDir) {
  const std::string storage = (dataDir / "webview").string();
  const std::string cache = cacheDir().string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                                                    "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = newDocumentWebContext(data);
  g_object_unref(data);
  const std::string language = documentLanguage();
  const char* const languages[] = {language.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  registerDocumentScheme(context);
  return context;
}

struct Automation {
  WebKitWebContext* context;
  HostServices* services;
};

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
  const auto* automation = static_cast<Automation*>(data);
  return createMainWindow({automation->context, automation->services, true, false});
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionMicro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), data);
}

}  // namespace

int runApplication() {
  // The document is drawn in software (see the web view settings). Without the DMA-BUF
  // renderer the window process sets up no GL buffers to show it (about 6 MB less at idle), and
  // WebKit cannot switch to compositing: with it and the default drawing policy, the idle web
  // process is twice as large.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  nameWebRenderDevice();
  // The folder is made on demand: by the bridge at the first load, by WebKit for its storage.
  const std::filesystem::path dataDir = bridge::defaultDataDir();

  bridge::Bridge bridge(dataDir);
  {
    WorkerPool workers(kBridgeWorkers);
    WebKitWebContext* context = createWebContext(dataDir);
    // The saved office server's door is open, and its certificate checked, before the
    // document's first request to it.
    ServerTrust servers(serverChoiceFile());
    servers.start();
    HostServices services{bridge, workers, servers};

    // A test driver (WebKitWebDriver) starts the program with WEBKIT_INSPECTOR_SERVER set; only
    // then is remote automation allowed, and the driver's session asks for the window.
    const bool driven = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    Automation automation{context, &services};
    if (driven) {
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &automation);
      gtk_main();
    } else {
      // On a computer that runs its own server, the first window should find it running.
      startLocalServerIfNeeded(serverInUse(HAULVANE_SERVER_ADDRESS));
      createMainWindow({context, &services, false, true});
      gtk_main();
    }
    g_object_unref(context);
  }  // the workers finish what they hold before the databases close
  bridge.closeAll();
  return mainWindowExitCode();
}

}  // namespace haulvane::host
