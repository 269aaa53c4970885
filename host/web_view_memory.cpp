#include "web_view_memory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace haulvane::host {
namespace {

// The idle-memory benchmark (bench/memory.mjs) starts the program with HAULVANE_BENCH_WEBVIEW
// set to "name=value" pairs, comma-separated, that change single choices below, so that it can
// measure each one against the shipped settings in one run. Nothing else sets it.
std::optional<std::string> benchChoice(std::string_view name) {
  const char* list = std::getenv("HAULVANE_BENCH_WEBVIEW");
  if (!list) return std::nullopt;
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::string_view pair = rest.substr(0, rest.find(','));
    rest = pair.size() < rest.size() ? rest.substr(pair.size() + 1) : std::string_view{};
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return std::string(pair.substr(equals + 1));
  }
  return std::nullopt;
}

// The document-viewer model turns WebKit's memory cache and page cache off. The document is
// served from memory by this program and never goes back to an earlier page, so neither cache
// has anything to keep. (Measured against the web-browser model: the same idle memory, so
// this is the model that cannot grow, not a saving at start.)
WebKitCacheModel cacheModel() {
  const auto choice = benchChoice("cache-model");
  if (choice == "web-browser") return WEBKIT_CACHE_MODEL_WEB_BROWSER;
  if (choice == "document-browser") return WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER;
  return WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
}

// Forms and tables gain nothing from the compositing layer: the page is drawn in software.
// (With the DMA-BUF renderer off, see runApplication, WebKit cannot composite in this window
// anyway; measured, the policy alone changes nothing, and "never" says what we rely on.)
WebKitHardwareAccelerationPolicy accelerationPolicy() {
  const auto choice = benchChoice("acceleration");
  if (choice == "on-demand") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND;
  if (choice == "always") return WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

// WebKit's memory-pressure handling with a small limit (MB): at a third of it the processes
// start to drop caches and collect garbage at every check (5 s). Measured, it saved nothing
// at idle and only adds work at every check, so only the benchmark turns it on.
WebKitMemoryPressureSettings* memoryPressureSettings() {
  const auto choice = benchChoice("memory-pressure");
  if (!choice) return nullptr;
  const unsigned long limitMb = std::strtoul(choice->c_str(), nullptr, 10);
  if (limitMb == 0) return nullptr;
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(limitMb));
  webkit_memory_pressure_settings_set_poll_interval(settings, 5.0);
  return settings;
}

// The DRM render node WebKit would name to the web process: the first one the kernel made
// (they are numbered from 128, one per GPU). A machine without one (a virtual machine, Xvfb)
// gets the first node's usual name, which opens nothing: there is no device to name there,
// and the web process, drawing in software, never opens it.
std::string firstRenderNode() {
  for (int node = 128; node < 192; ++node) {
    const std::string path = "/dev/dri/renderD" + std::to_string(node);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) return path;
  }
  return "/dev/dri/renderD128";
}

}  // namespace

void nameWebRenderDevice() {
  // When it starts the web process WebKit names the GPU's render node to it. Unless the name is
  // given, it finds it by opening an EGL display in the host, which loads Mesa's driver and,
  // through it, LLVM into the host: the relocated data of LLVM alone is 8 MB per process, and
  // the idle tree is about 16 MB smaller without it. (GTK's own GL set-up at start loads only
  // the small GLX dispatch library, not the driver; turning it off saved nothing.) The web
  // process draws in software (see the acceleration policy below), so the node is only named,
  // never used for the page; a name the user gives wins.
  if (benchChoice("render-device") == "egl") return;
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", firstRenderNode().c_str(), FALSE);
}

WebKitWebContext* newDocumentWebContext(WebKitWebsiteDataManager* data) {
  WebKitWebContext* context = nullptr;
  if (WebKitMemoryPressureSettings* pressure = memoryPressureSettings()) {
    webkit_website_data_manager_set_memory_pressure_settings(pressure);  // the network process
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  } else {
    context = webkit_web_context_new_with_website_data_manager(data);
  }
  webkit_web_context_set_cache_model(context, cacheModel());
  return context;
}

void applyDocumentViewSettings(WebKitSettings* settings) {
  webkit_settings_set_hardware_acceleration_policy(settings, accelerationPolicy());
  // Features the document never uses. Turning them off saved nothing measurable at idle
  // (WebKit sets them up only when a page asks), so they keep their defaults; the benchmark
  // measures them off.
  if (benchChoice("unused-features") == "off") {
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  }
}

}  // namespace haulvane::host
