// The web view environment on WebKitGTK.
#include "linux/webview.hpp"

#include <memory>
#include <vector>

#include <glib/gstdio.h>

#include "core/locale.hpp"
#include "core/navigation.hpp"
#include "core/serve.hpp"
#include "linux/fatal.hpp"

namespace velmora::gtk {
namespace {

// The page origin's scheme handler: the serve routine decides, the adapter
// only copies status, headers and body across.
void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* ctx = static_cast<const AppContext*>(data);
  Response response;
  bool served = false;
  guard_fatal([&] {
    const gchar* method = webkit_uri_scheme_request_get_http_method(request);
    response = serve(*ctx->assets, kPageOrigin, webkit_uri_scheme_request_get_uri(request),
                     method ? method : "GET");
    served = true;
  });
  if (!served) return;  // the process is ending

  // The body goes to GLib as it is, no copy: the bytes own it from here on.
  auto body = std::make_unique<std::vector<std::uint8_t>>(std::move(response.body));
  const std::uint8_t* bytes_start = body->data();
  const std::size_t size = body->size();
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      bytes_start, size, [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
      body.release());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.content_type().c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
}

// The user's display language, most preferred first, as POSIX locale names.
std::vector<std::string> user_language_names() {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    names.emplace_back(*name);
  }
  return names;
}

// A GPU shows up as a DRM render node. Without one the engine's compositor
// runs on a software GL and redraws whole layers for every animation frame;
// drawing without compositing repaints only what changed.
bool has_gpu() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) found = true;
  }
  g_dir_close(dir);
  return found;
}

// New windows are not given: nothing opens and the page stays.
GtkWidget* refuse_new_window(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The window never leaves the page origin. The engine does not say which frame
// a navigation is for, so no frame may load a document of another origin (the
// page has none); links outside reach the user's browser through the link
// interceptor instead.
bool leaves_page_origin(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return !uri || !within_page_origin(uri, kPageOrigin);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
      (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && leaves_page_origin(decision))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // the engine's own decision
}

// The engine's standard menu, without any way into the developer tools.
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                           WebKitHitTestResult*, gpointer) {
  for (GList* item = webkit_context_menu_get_items(menu); item;) {
    GList* next = item->next;
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) ==
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      webkit_context_menu_remove(menu, entry);
    }
    item = next;
  }
  return FALSE;  // show it
}

// Reload keys, as a browser offers them: F5 and Ctrl+R. Connected after the
// web view's own handler, so they act only when the page did not take the key.
gboolean reload_keys(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(event->keyval);
  const bool f5 = key == GDK_KEY_F5 && (mods & ~GDK_SHIFT_MASK) == 0;
  const bool ctrl_r = key == GDK_KEY_r && (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  if (!f5 && !ctrl_r) return FALSE;
  webkit_web_view_reload(WEBKIT_WEB_VIEW(widget));
  return TRUE;
}

// Pinch zoom is off: touchpad pinch gestures, which the engine uses only to
// zoom, never reach it.
gboolean block_pinch(GtkWidget*, GdkEvent* event, gpointer) {
  return event->type == GDK_TOUCHPAD_PINCH;
}

}  // namespace

std::optional<std::string> profile_folder(const AppConfig& config) {
  const gchar* data_dir = g_get_user_data_dir();
  if (!data_dir || !g_path_is_absolute(data_dir) || config.identifier.empty()) return std::nullopt;
  g_autofree gchar* path = g_build_filename(data_dir, config.identifier.c_str(), nullptr);
  return std::string(path);
}

WebKitWebContext* create_web_context(const AppContext& ctx) {
  WebKitWebContext* context = nullptr;
  const std::optional<std::string> profile =
      ctx.config.windows.empty() || !ctx.config.windows.front().incognito
          ? profile_folder(ctx.config)
          : std::nullopt;
  if (profile) {
    g_mkdir_with_parents(profile->c_str(), 0700);
    g_autofree gchar* cache = g_build_filename(profile->c_str(), "cache", nullptr);
    g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
        "base-data-directory", profile->c_str(), "base-cache-directory", cache, nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
  } else {
    context = webkit_web_context_new();  // the engine's own default location
  }

  if (auto language = preferred_locale_name(user_language_names())) {
    const gchar* languages[] = {language->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(context, languages);
  }

  // The page origin: a scheme of our own, so that every request for it is
  // answered here and none reaches the network; secure, so that the page is
  // a secure context.
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_page_request,
                                         const_cast<AppContext*>(&ctx), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                               const WindowConfig& window) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !window.javascript_disabled);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  if (!has_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, "settings", settings,
                                            nullptr));

  g_signal_connect(view, "create", G_CALLBACK(refuse_new_window), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(reload_keys), nullptr);
  g_signal_connect(view, "event", G_CALLBACK(block_pinch), nullptr);
  // Drops from outside are the host's: the engine neither opens a dropped
  // file nor hands it to the page.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  return view;
}

std::string start_address(const WindowConfig& window) {
  const std::string origin(kPageOrigin);
  if (window.start_page.empty() || window.start_page == "index.html") return origin + "/";
  return origin + "/" + window.start_page;
}

}  // namespace velmora::gtk
