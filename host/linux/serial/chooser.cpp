/*
 * Runs a modal GTK dialog that lists serial ports and hands one of them, or nothing, to a
 * callback. One ChooserState, attached to the dialog, is shared by the signal handlers, the
 * hotplug callback and close_chooser. Rows are built from the state's port vector, and the index
 * of the selected row leads back into it. Buttons, row activation and close_chooser end in finish,
 * destruction from outside ends in on_destroy, and the finished flag lets just one of them answer
 * the caller.
 */
#include "linux/serial/chooser.hpp"

#include <memory>
#include <string>

namespace velmora::serial {
namespace {

struct ChooserState {
  std::function<std::vector<PortInfo>()> list_ports;
  std::function<void(std::optional<PortInfo>)> done;
  // Row i of the list shows ports[i]. fill replaces both together, and on_response relies on the
  // match.
  std::vector<PortInfo> ports;
  GtkWidget* dialog = nullptr;
  GtkWidget* list = nullptr;
  GtkWidget* empty_label = nullptr;
  GtkWidget* connect_button = nullptr;
  std::shared_ptr<void> watch;  // hotplug subscription, dropped with the dialog
  // Set before the callback runs, so the destroy signal that finish itself raises does not answer
  // a second time.
  bool finished = false;
};

constexpr const char* kStateKey = "velmora-chooser-state";

GtkWidget* make_row(const PortInfo& port) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_margin_start(box, 10);
  gtk_widget_set_margin_end(box, 10);
  gtk_widget_set_margin_top(box, 6);
  gtk_widget_set_margin_bottom(box, 6);

  GtkWidget* title = gtk_label_new(nullptr);
  // A title can hold text reported by a USB device, so one such as A&B has to be escaped before it
  // is parsed as markup.
  char* markup = g_markup_printf_escaped("<b>%s</b>", port_title(port).c_str());
  gtk_label_set_markup(GTK_LABEL(title), markup);
  g_free(markup);
  gtk_label_set_xalign(GTK_LABEL(title), 0);

  GtkWidget* detail = gtk_label_new(chooser_row_detail(port).c_str());
  gtk_label_set_xalign(GTK_LABEL(detail), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(detail), "dim-label");

  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), detail, FALSE, FALSE, 0);
  GtkWidget* row = gtk_list_box_row_new();
  gtk_container_add(GTK_CONTAINER(row), box);
  gtk_widget_show_all(row);
  return row;
}

// Compares path and title position by position, so the same ports in another order count as a
// change. When it returns true, refresh leaves the rows alone, and with them the user's selection
// and focus.
bool same_ports(const std::vector<PortInfo>& a, const std::vector<PortInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].path != b[i].path || port_title(a[i]) != port_title(b[i])) return false;
  return true;
}

void fill(ChooserState* s, std::vector<PortInfo> ports) {
  // The selection is remembered as a path because indexes shift: with ttyUSB0 and ttyUSB1 listed
  // and the second selected, unplugging the first moves the choice from index 1 to 0. It must be
  // read before the old rows and vector go.
  std::string selected_path;
  if (GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(s->list))) {
    int index = gtk_list_box_row_get_index(row);
    if (index >= 0 && static_cast<std::size_t>(index) < s->ports.size()) selected_path = s->ports[index].path;
  }
  // The returned list belongs to the caller: its nodes are freed here, while the rows are
  // destroyed one by one.
  GList* children = gtk_container_get_children(GTK_CONTAINER(s->list));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);

  s->ports = std::move(ports);
  GtkListBoxRow* select = nullptr;
  for (std::size_t i = 0; i < s->ports.size(); ++i) {
    GtkWidget* row = make_row(s->ports[i]);
    // Position -1 appends, which keeps row order equal to vector order.
    gtk_list_box_insert(GTK_LIST_BOX(s->list), row, -1);
    if (!select) select = GTK_LIST_BOX_ROW(row);
  }
  // Keep the user's choice when it is still there, else the first port.
  if (!selected_path.empty()) {
    for (std::size_t i = 0; i < s->ports.size(); ++i)
      if (s->ports[i].path == selected_path)
        select = gtk_list_box_get_row_at_index(GTK_LIST_BOX(s->list), static_cast<int>(i));
  }
  // With no ports the explanation takes the list's place and Connect is disabled.
  const bool any = !s->ports.empty();
  gtk_widget_set_visible(s->empty_label, !any);
  gtk_widget_set_visible(s->list, any);
  gtk_widget_set_sensitive(s->connect_button, any);
  if (select) {
    gtk_list_box_select_row(GTK_LIST_BOX(s->list), select);
    gtk_widget_grab_focus(GTK_WIDGET(select));
  }
}

// The order matters. The subscription goes first, so no refresh reaches a dialog being torn down.
// The callback is moved to a local because destroying the dialog can free s, which must not be
// touched afterwards. The callback runs last, with the dialog already destroyed.
void finish(ChooserState* s, std::optional<PortInfo> choice) {
  if (s->finished) return;
  s->finished = true;
  s->watch.reset();
  auto done = std::move(s->done);
  gtk_widget_destroy(s->dialog);  // frees the state with the dialog
  if (done) done(std::move(choice));
}

// However the dialog goes (its parent destroyed with it, for one), the
// subscription ends with it and the caller gets its answer.
void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<ChooserState*>(data);
  s->watch.reset();
  if (s->finished) return;
  s->finished = true;
  auto done = std::move(s->done);
  if (done) done(std::nullopt);
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* s = static_cast<ChooserState*>(data);
  // Stays empty for Cancel, Escape or a closed window, and also when Connect arrives with no row
  // selected.
  std::optional<PortInfo> choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(s->list))) {
      int index = gtk_list_box_row_get_index(row);
      if (index >= 0 && static_cast<std::size_t>(index) < s->ports.size()) choice = s->ports[index];
    }
  }
  finish(s, std::move(choice));
}

// Double-click or Enter on a row takes the same path as the Connect button, through on_response.
void on_row_activated(GtkListBox*, GtkListBoxRow*, gpointer data) {
  auto* s = static_cast<ChooserState*>(data);
  gtk_dialog_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);
}

void refresh(ChooserState* s) {
  if (s->finished) return;
  auto ports = s->list_ports();
  if (!same_ports(ports, s->ports)) fill(s, std::move(ports));
}

}  // namespace

// A port without a by-id name shows just its path, such as /dev/ttyUSB0; otherwise the name
// follows in parentheses.
std::string chooser_row_detail(const PortInfo& port) {
  if (port.by_id.empty()) return port.path;
  return port.path + "  (" + port.by_id + ")";
}

// list_ports must be callable, since it runs before this returns; parent, done and watch may be
// empty.
GtkWidget* show_chooser(GtkWindow* parent, std::function<std::vector<PortInfo>()> list_ports,
                        std::function<void(std::optional<PortInfo>)> done, WatchPorts watch) {
  auto state = std::make_unique<ChooserState>();
  ChooserState* s = state.get();
  s->list_ports = std::move(list_ports);
  s->done = std::move(done);

  s->dialog = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(s->dialog);
  gtk_window_set_title(window, "Select a serial port");
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_destroy_with_parent(window, TRUE);
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_window_set_default_size(window, 520, 340);
  // The dialog owns the state: it goes when the dialog does, and with it the
  // handlers below (the dialog's and its list's), which take it as user data.
  g_object_set_data_full(G_OBJECT(s->dialog), kStateKey, state.release(),
                         [](gpointer p) { delete static_cast<ChooserState*>(p); });

  gtk_dialog_add_button(GTK_DIALOG(s->dialog), "_Cancel", GTK_RESPONSE_CANCEL);
  s->connect_button = gtk_dialog_add_button(GTK_DIALOG(s->dialog), "C_onnect", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(s->dialog), GTK_RESPONSE_ACCEPT);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(s->dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_set_spacing(GTK_BOX(content), 8);

  GtkWidget* heading = gtk_label_new("Choose the serial port of your GPS receiver:");
  gtk_label_set_xalign(GTK_LABEL(heading), 0);
  gtk_box_pack_start(GTK_BOX(content), heading, FALSE, FALSE, 0);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  s->list = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(s->list), GTK_SELECTION_BROWSE);
  // With single-click activation off, one click selects a row without connecting to it.
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(s->list), FALSE);
  s->empty_label = gtk_label_new(kNoPortText);
  gtk_label_set_line_wrap(GTK_LABEL(s->empty_label), TRUE);
  gtk_widget_set_margin_top(s->empty_label, 24);
  gtk_widget_set_margin_start(s->empty_label, 12);
  gtk_widget_set_margin_end(s->empty_label, 12);
  gtk_box_pack_start(GTK_BOX(inner), s->list, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), s->empty_label, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(scroller), inner);
  gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);

  g_signal_connect(s->dialog, "response", G_CALLBACK(on_response), s);
  g_signal_connect(s->list, "row-activated", G_CALLBACK(on_row_activated), s);
  g_signal_connect(s->dialog, "destroy", G_CALLBACK(on_destroy), s);

  // Has to come before fill: show_all would make both the list and the empty label visible, and
  // fill then hides the one that does not apply.
  gtk_widget_show_all(s->dialog);
  fill(s, s->list_ports());
  // The callback holds a bare pointer to the state, so both finish and on_destroy drop the
  // subscription before the state is freed.
  if (watch) s->watch = watch([s] { refresh(s); });
  gtk_window_present(window);
  return s->dialog;
}

// Does nothing for null. A non-null dialog must still exist, because the state is looked up on the
// widget itself.
void close_chooser(GtkWidget* dialog) {
  if (!dialog) return;
  auto* s = static_cast<ChooserState*>(g_object_get_data(G_OBJECT(dialog), kStateKey));
  if (s) finish(s, std::nullopt);
}

}  // namespace velmora::serial
