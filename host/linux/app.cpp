// Process start-up on GTK 3 and WebKitGTK: the order of the host's steps, the
// event loop and the process exit.
#include "linux/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "core/command_table.hpp"
#include "core/dispatch.hpp"
#include "linux/bridge.hpp"
#include "linux/command_line.hpp"
#include "linux/link_launcher.hpp"
#include "linux/fatal.hpp"
#include "linux/host_services.hpp"
#include "linux/serial/component.hpp"
#include "linux/webview.hpp"
#include "tools/page_assets.hpp"

namespace velmora::gtk {
namespace {

using ComponentFactory = std::function<Component(const AppContext&, const HostServices&)>;

struct HostWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<BridgeTransport> bridge;
};

// Everything the host holds lives until the process ends; nothing is torn
// down one by one on exit.
struct Host {
  StartOptions options;
  std::vector<ComponentFactory> component_factories;  // registered, in order
  CommandTable command_table;
  std::optional<AppContext> ctx;
  std::unique_ptr<Dispatcher> dispatcher;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<HostWindow>> windows;
  int open_windows = 0;
  bool loop_running = false;
  std::optional<std::string> fatal_message;
};

Host& host() {
  static Host* const instance = new Host;
  return *instance;
}

[[noreturn]] void exit_now(int status, const std::string& message) {
  if (!message.empty()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
  }
  std::exit(status);
}

// ---- Step 4: the compiled-in context, on its own thread ----

struct Assembly {
  const std::function<std::optional<AppContext>()>* assemble;
  std::optional<AppContext> result;
};

void* run_assembly(void* data) {
  pthread_setname_np(pthread_self(), "velmora-context");
  auto* job = static_cast<Assembly*>(data);
  try {
    job->result = (*job->assemble)();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

AppContext assemble_on_thread(const StartOptions& options) {
  const std::function<std::optional<AppContext>()> assemble =
      options.assemble ? options.assemble : [] { return assemble_context(page_assets(), default_window_icon()); };
  Assembly job{&assemble, std::nullopt};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  started = started && pthread_attr_setstacksize(&attr, options.assembly_stack_size) == 0 &&
            pthread_create(&thread, &attr, run_assembly, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) exit_now(kFatalExitStatus, "unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) {
    exit_now(kFatalExitStatus, "The generated application context failed during its creation.");
  }
  return std::move(*job.result);
}

// ---- Step 7: windows, on the loop's first event ----

void on_window_destroyed(GtkWidget*, gpointer) {
  // The last window closed: the loop stops and the process ends with 0.
  if (--host().open_windows == 0) gtk_main_quit();
}

// The work area (the monitor less panels and docks) of the monitor a new
// window opens on: the primary one, or the first where none is marked so.
// Empty when the display knows no monitor.
GdkRectangle opening_work_area() {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// A window larger than its screen puts its own controls out of reach: the
// configured size holds where the work area takes it, and shrinks to it
// where it does not.
std::pair<int, int> fitted_size(int width, int height, const GdkRectangle& area) {
  if (area.width > 0 && width > area.width) width = area.width;
  if (area.height > 0 && height > area.height) height = area.height;
  return {width, height};
}

void create_window(const WindowConfig& config) {
  Host& h = host();
  auto entry = std::make_unique<HostWindow>();
  entry->label = config.label;

  if (!h.web_context) {
    h.web_context = create_web_context(*h.ctx);
    if (h.options.on_web_context) h.options.on_web_context(h.web_context);
  }
  g_autoptr(WebKitUserContentManager) manager = webkit_user_content_manager_new();
  entry->bridge = std::make_unique<BridgeTransport>(*h.dispatcher, config.label);
  entry->bridge->install(manager);
  entry->view = create_web_view(h.web_context, manager, config);
  entry->bridge->attach(entry->view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, config.title.c_str());
  const auto [width, height] = fitted_size(config.width, config.height, opening_work_area());
  gtk_window_set_default_size(entry->window, width, height);
  gtk_window_set_resizable(entry->window, config.resizable);
  gtk_window_set_decorated(entry->window, config.decorations);
  gtk_window_set_keep_above(entry->window, config.always_on_top);
  gtk_window_set_accept_focus(entry->window, TRUE);
  gtk_window_set_focus_on_map(entry->window, config.focus);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
  if (config.maximized) gtk_window_maximize(entry->window);
  if (config.fullscreen) gtk_window_fullscreen(entry->window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  ++h.open_windows;

  webkit_web_view_load_uri(entry->view, start_address(config).c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(entry->view));
  }
  h.windows.push_back(std::move(entry));
}

gboolean on_ready(gpointer) {
  Host& h = host();
  try {
    for (const WindowConfig& config : h.ctx->config.windows) {
      if (config.create) create_window(config);
    }
  } catch (const std::exception& error) {
    fatal(std::string("Failed to setup app: ") + error.what());
  }
  return G_SOURCE_REMOVE;
}

void set_default_icon(const Icon& icon) {
  if (!icon.rgba || icon.width == 0 || icon.height == 0 ||
      icon.size != std::size_t(icon.width) * icon.height * 4) {
    return;
  }
  // Straight-alpha RGBA rows top to bottom, as GdkPixbuf keeps them.
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                         int(icon.width), int(icon.height),
                                                         int(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
}

}  // namespace

void fatal(std::string message) {
  Host& h = host();
  if (!h.loop_running) exit_now(kFatalExitStatus, message);
  if (!h.fatal_message) h.fatal_message = std::move(message);
  gtk_main_quit();
}

void start_host(const StartOptions& options) {
  Host& h = host();
  h.options = options;

  // 1-2. The builder's components: the link launcher, then the serial port
  //      layer, which stands in for the engine's serial interface. Their page
  //      scripts run in this order, after the bridge's.
  h.component_factories.push_back(
      [](const AppContext& ctx, const HostServices&) { return links::make_link_launcher(ctx); });
  h.component_factories.push_back([](const AppContext& ctx, const HostServices& services) {
    return serial::make_serial_ports(services, profile_folder(ctx.config));
  });
  // 3. The application's own commands.
  h.command_table = command_table;

  // 4. The compiled-in context.
  h.ctx = assemble_on_thread(h.options);
  if (h.options.adjust_context) h.options.adjust_context(*h.ctx);

  // 5. Build: the event loop on this thread (the command line is not passed
  //    on), the dispatcher and its components, the default window icon.
  try {
    // Classic scroll bars, always shown where a page asks for them (the
    // console panel keeps its bar even when its text is short); overlay
    // scroll bars would hide them until the pointer moves. A choice the user
    // made for GTK is kept.
    g_setenv("GTK_OVERLAY_SCROLLING", "0", FALSE);
    // The window belongs to the installed desktop entry <identifier>.desktop:
    // the program name becomes the Wayland app id and, with the program
    // class, the X11 WM_CLASS, which docks and shells match against the entry.
    g_set_prgname(h.ctx->config.identifier.c_str());
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error(no_display_message());
    gdk_set_program_class(h.ctx->config.identifier.c_str());
    h.dispatcher = std::make_unique<Dispatcher>(std::string(kPageOrigin), &h.ctx->grants);
    for (const ComponentFactory& make : h.component_factories) {
      h.dispatcher->register_component(make(*h.ctx, host_services()));
    }
    h.dispatcher->set_command_table(h.command_table);
    set_default_icon(h.ctx->default_icon);
  } catch (const std::exception& error) {
    exit_now(kFatalExitStatus, std::string("error while running the application: ") + error.what());
  }

  // 6-7. Windows are created on the loop's first event.
  g_idle_add(on_ready, nullptr);
  h.loop_running = true;
}

void run_host() {
  Host& h = host();
  gtk_main();
  if (h.fatal_message) exit_now(kFatalExitStatus, *h.fatal_message);
  exit_now(0, {});
}

void start() {
  start_host(StartOptions{});
  run_host();
}

WebKitWebView* main_web_view() {
  for (const auto& w : host().windows) {
    if (w->label == "main") return w->view;
  }
  return nullptr;
}

HostServices host_services() {
  HostServices services;
  services.main_window = []() -> GtkWindow* {
    for (const auto& w : host().windows) {
      if (w->label == "main") return w->window;
    }
    return nullptr;
  };
  services.emit_to_page = [](std::string_view event, const Json& payload) {
    for (const auto& w : host().windows) w->bridge->emit(event, payload);
  };
  return services;
}

}  // namespace velmora::gtk
