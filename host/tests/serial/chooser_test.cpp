// The port chooser on a display (run under scripts/with-xvfb.sh): what it
// lists, which port Enter takes, Escape, the line shown when no port is
// present, ports that appear while it is open.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/serial/chooser.hpp"
#include "tests/support/main_loop.hpp"

namespace velmora::serial {
namespace {

// Drives the chooser dialog with real GTK events and checks the one answer it passes to its
// callback. Each test opens it through open_chooser, which records the answer in an Outcome owned
// by the test, then sends keys, closes it or destroys its parent and runs the main loop until the
// answer arrives. Port changes come from FakeHotplug: the test alters its list first and fires
// afterwards. GTK must be initialised before any of this runs, which main does.
bool pump_until(const std::function<bool()>& done) {
  return velmora::harness::pump_until(done, std::chrono::seconds(20));
}

// A key press and release delivered to the dialog as the X server would.
void send_key(GtkWidget* window, guint keyval) {
  GdkDisplay* display = gdk_display_get_default();
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The window must already be realized, or there is no GdkWindow to take. gdk_event_free drops
  // this reference, and until then it keeps the GdkWindow object alive even if the key press
  // closes the dialog.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  // GTK reads the event's device while dispatching it, and a hand-made event has none until it is
  // set.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  gtk_main_do_event(event);
  event->type = GDK_KEY_RELEASE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Walks the widget tree depth first with an explicit stack. With visible_only, a hidden widget is
// skipped together with everything below it, so a label inside a hidden box is not reported.
std::vector<std::string> label_texts(GtkWidget* root, bool visible_only) {
  std::vector<std::string> out;
  std::vector<GtkWidget*> stack{root};
  while (!stack.empty()) {
    GtkWidget* w = stack.back();
    stack.pop_back();
    if (visible_only && !gtk_widget_get_visible(w)) continue;
    if (GTK_IS_LABEL(w)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
    if (GTK_IS_CONTAINER(w)) {
      GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
      // Pushed last to first so they pop in container order: for children A and B, B goes in first
      // and A comes out first.
      for (GList* k = g_list_last(kids); k; k = k->prev) stack.push_back(GTK_WIDGET(k->data));
      // Frees only the list; the widgets still belong to their container.
      g_list_free(kids);
    }
  }
  return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

PortInfo port(const std::string& path, PortKind kind, const std::string& maker = "", const std::string& product = "") {
  PortInfo p;
  p.path = path;
  p.kind = kind;
  p.manufacturer = maker;
  p.product = product;
  if (kind == PortKind::simulated) p.name = "Simulated receiver";
  return p;
}

// An empty choice means either no answer yet or a cancel; calls tells the two apart and also
// exposes a second answer.
struct Outcome {
  int calls = 0;
  std::optional<PortInfo> choice;
};

// Hotplug events, fired by the test.
struct FakeHotplug {
  std::function<void()> changed;
  // Weak, so the subscriber holds the only lasting reference and dropping it shows up as expired.
  std::weak_ptr<void> handle;
  WatchPorts watcher() {
    // Captures this, so the FakeHotplug must outlive any use of the returned function.
    return [this](std::function<void()> f) -> std::shared_ptr<void> {
      changed = std::move(f);
      auto h = std::make_shared<int>(0);
      handle = h;
      return h;
    };
  }
  bool subscribed() const { return !handle.expired(); }
  // Does nothing before a subscription or after its handle is released, even though changed still
  // holds the old callback.
  void fire() {
    if (subscribed() && changed) changed();
  }
};

// The callback keeps the outcome pointer, so the Outcome must outlive the dialog. Returns once the
// dialog is mapped, because send_key needs its window.
GtkWidget* open_chooser(std::function<std::vector<PortInfo>()> list, Outcome* outcome, GtkWindow* parent = nullptr,
                        WatchPorts watch = {}) {
  GtkWidget* dialog = show_chooser(
      parent, std::move(list),
      [outcome](std::optional<PortInfo> choice) {
        outcome->calls++;
        outcome->choice = std::move(choice);
      },
      std::move(watch));
  pump_until([&] { return gtk_widget_get_mapped(dialog); });
  return dialog;
}

TEST(PortChooser, KeysDecideWhichPortIsTaken) {
  const std::vector<PortInfo> ports = {
      port("/dev/ttyUSB0", PortKind::usb, "Silicon Labs", "CP2102 USB to UART Bridge Controller"),
      port("/dev/pts/4", PortKind::simulated)};
  struct Row {
    const char* name;
    std::vector<guint> keys;
    std::optional<std::string> chosen;
  } rows[] = {
      {"Enter takes the first port", {GDK_KEY_Return}, "/dev/ttyUSB0"},
      {"Down then Enter takes the second", {GDK_KEY_Down, GDK_KEY_Return}, "/dev/pts/4"},
      {"Escape cancels", {GDK_KEY_Escape}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome;
    GtkWidget* dialog = open_chooser([&] { return ports; }, &outcome);
    auto texts = label_texts(dialog, true);
    EXPECT_TRUE(contains(texts, "Silicon Labs CP2102 USB to UART Bridge Controller"));
    EXPECT_TRUE(contains(texts, "/dev/ttyUSB0"));
    EXPECT_TRUE(contains(texts, "Simulated receiver"));
    EXPECT_FALSE(contains(texts, kNoPortText));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    for (guint key : row.keys) send_key(dialog, key);
    ASSERT_TRUE(pump_until([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    // Compares paths only; a cancelled choice becomes nullopt, which is what the Escape row
    // expects.
    EXPECT_EQ(outcome.choice ? std::optional<std::string>(outcome.choice->path) : std::nullopt, row.chosen);
  }
}

TEST(PortChooser, NoPortShowsAClearLineAndPortsAppearWhileOpen) {
  std::vector<PortInfo> present;
  Outcome outcome;
  FakeHotplug hotplug;
  GtkWidget* dialog = open_chooser([&] { return present; }, &outcome, nullptr, hotplug.watcher());
  EXPECT_TRUE(contains(label_texts(dialog, true), kNoPortText));
  send_key(dialog, GDK_KEY_Return);  // nothing to connect
  // An answer that must not come cannot be waited for, so a few non-blocking turns give a wrong
  // one the chance to arrive.
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(outcome.calls, 0);

  // The list function copies present each time it is called, so the port has to be added before
  // the event fires.
  present.push_back(port("/dev/pts/9", PortKind::simulated));
  hotplug.fire();  // the receiver's record appeared
  ASSERT_TRUE(pump_until([&] { return contains(label_texts(dialog, true), "/dev/pts/9"); }));
  EXPECT_FALSE(contains(label_texts(dialog, true), kNoPortText));
  send_key(dialog, GDK_KEY_Return);
  ASSERT_TRUE(pump_until([&] { return outcome.calls > 0; }));
  ASSERT_TRUE(outcome.choice);
  EXPECT_EQ(outcome.choice->path, "/dev/pts/9");
}

TEST(PortChooser, ClosingItAnswersOnceAsCancelled) {
  Outcome outcome;
  GtkWidget* dialog = open_chooser([] { return std::vector<PortInfo>{port("/dev/pts/2", PortKind::simulated)}; },
                                   &outcome);
  close_chooser(dialog);
  pump_until([&] { return outcome.calls > 0; });
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.choice);
}

// Destroyed with its parent window: the caller still gets its answer (as
// cancelled), and the chooser stops listening for port changes.
TEST(PortChooser, DestroyedWithItsParentAnswersAndStopsListening) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  int listed = 0;
  Outcome outcome;
  FakeHotplug hotplug;
  GtkWidget* dialog = open_chooser(
      [&] {
        ++listed;
        return std::vector<PortInfo>{port("/dev/pts/2", PortKind::simulated)};
      },
      &outcome, GTK_WINDOW(parent), hotplug.watcher());
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(hotplug.subscribed());

  // Takes the dialog down too, so the dialog pointer must not be used from here on.
  gtk_widget_destroy(parent);
  pump_until([&] { return outcome.calls > 0; });
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.choice);
  EXPECT_FALSE(hotplug.subscribed()) << "still listening after the dialog is gone";
  // Taken after the dialog is gone, so listings made while it was open do not count.
  const int before = listed;
  hotplug.fire();
  for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(listed, before);
}

}  // namespace
}  // namespace velmora::serial

int main(int argc, char** argv) {
  // Removes the GTK options from argv before GoogleTest parses the rest, and ends the program if
  // no display can be opened.
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
