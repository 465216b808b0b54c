// zavora_webview.so: the application's page in a window of its own, on
// WebKitGTK. The engine loads this library only when a window is wanted and
// falls back to the desktop's browser when it answers anything but 1.
#include "window/GtkWindowSupport.hpp"
#include "window/WindowEntryPoints.hpp"

#include <webkit2/webkit2.h>

#include <string>

#define ZAVORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace zavora;

// The run's state, touched on the GTK thread only.
struct WebViewRun {
  std::string origin;  // scheme://host:port of the application's address
  bool page_committed = false;
  int reloads_after_crash = 0;
  bool runtime_failed = false;  // the web process ended before any page was shown
};
WebViewRun g_run;
OpenAddressFn *g_open_address = nullptr;
window::WindowCloser g_closer;

// "scheme://host:port" of `uri` (the scheme's default port written out);
// empty for addresses that are not http or https.
std::string OriginOf(const char *uri) {
  if (!uri) return {};
  GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  for (char &c : scheme) c = char(g_ascii_tolower(c));
  std::string origin;
  if ((scheme == "http" || scheme == "https") && g_uri_get_host(parsed)) {
    int port = g_uri_get_port(parsed);
    if (port < 0) port = scheme == "http" ? 80 : 443;
    gchar *host = g_ascii_strdown(g_uri_get_host(parsed), -1);
    origin = scheme + "://" + host + ":" + std::to_string(port);
    g_free(host);
  }
  g_uri_unref(parsed);
  return origin;
}

// True for web addresses that belong to another site than the application.
bool IsElsewhere(const char *uri) {
  std::string origin = OriginOf(uri);
  return !origin.empty() && origin != g_run.origin;
}

void OpenOutside(const char *uri) {
  if (g_open_address && uri) g_open_address(uri);
}

// New windows always go to the desktop's browser (the window shows only the
// application). A link to another site opens there too, and so does any
// page of another site that would replace the application in the window (a
// script's redirect to a payment approval page, say); frames inside the page
// load where they are.
gboolean OnDecidePolicy(WebKitWebView *, WebKitPolicyDecision *decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction *action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      bool link_elsewhere =
          webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          IsElsewhere(uri);
      if (!new_window && !link_elsewhere) return FALSE;
      OpenOutside(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char *uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!IsElsewhere(uri)) return FALSE;
      OpenOutside(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void OnLoadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) g_run.page_committed = true;
}

// A web process that cannot start (no usable sandbox, say) ends before the
// first page: the window is taken down and the run answers "not shown", so
// the engine falls back to the browser. One that ends later is started again
// with the page, a few times.
void OnWebProcessTerminated(WebKitWebView *view, WebKitWebProcessTerminationReason, gpointer) {
  constexpr int kMaxReloads = 3;
  if (g_run.page_committed) {
    if (g_run.reloads_after_crash++ < kMaxReloads) webkit_web_view_reload(view);
    return;
  }
  g_run.runtime_failed = true;
  g_closer.CloseWindow();
}

WebKitWebView *NewWebView() {
  // The page plays a station as soon as it is chosen, also from a script
  // that runs without a click (an alarm, the last station at start).
  WebKitWebsitePolicies *policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  auto *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
  g_object_unref(policies);
  WebKitSettings *settings = webkit_web_view_get_settings(view);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), nullptr);
  return view;
}

}  // namespace

ZAVORA_EXPORT void zavora_webview_set_opener(OpenAddressFn *open_address) { g_open_address = open_address; }

ZAVORA_EXPORT void zavora_webview_request_close() { g_closer.Request(); }

ZAVORA_EXPORT std::int32_t zavora_run_webview2(const char *title, const char *address, std::int32_t width,
                                               std::int32_t height, const char * /*app_dir*/,
                                               const char *icon_path) {
  if (!title || !address || !window::StartGtk()) return 0;
  g_run = WebViewRun{};
  g_run.origin = OriginOf(address);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  window::SetWindowIcon(GTK_WINDOW(window), icon_path);
  WebKitWebView *view = NewWebView();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, address);
  // The close box and a close request destroy the window, which ends the loop.
  if (!g_closer.Adopt(window)) {
    gtk_widget_show_all(window);
    gtk_main();
  }
  return g_run.runtime_failed ? 0 : 1;
}
