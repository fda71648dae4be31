/*
 * Opens GTK's native file choosers and hands the outcome to a callback. The save and open
 * functions both go through show(), each passing its own title, button label and a set_up step
 * that runs before the dialog appears. A Pending on the heap ties the dialog to its callback and
 * lives as long as the dialog does. The user's answer and the returned dismiss function both end
 * in finish(), where whichever comes first delivers the result.
 */
#include "linux/serial/file_dialogs.hpp"

#include <memory>
#include <utility>

namespace velmora::serial {
namespace {

struct Pending {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(std::optional<std::string>)> done;
};

// Taking p->dialog out first makes this a one-shot: a second or nested call finds null and
// returns, so the callback cannot run twice.
void finish(Pending* p, std::optional<std::string> path) {
  if (!p->dialog) return;
  GtkFileChooserNative* dialog = std::exchange(p->dialog, nullptr);
  // Moved to a local because the unref below can finalize the dialog, which frees the Pending that
  // p points to.
  auto done = std::move(p->done);
  g_signal_handlers_disconnect_by_data(dialog, p);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
  if (done) done(std::move(path));
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // An accepted dialog can still yield null, when the choice has no local path; the callback
    // then gets nothing, as on cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  finish(p, std::move(path));
}

std::function<void()> show(GtkWindow* parent, GtkFileChooserAction action, const char* title, const char* accept,
                           std::function<void(GtkFileChooser*)> set_up,
                           std::function<void(std::optional<std::string>)> done) {
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  // This reference belongs to us, not to GTK's list of windows; finish() drops it.
  pending->dialog = gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pending->dialog), TRUE);
  set_up(GTK_FILE_CHOOSER(pending->dialog));
  // The response handler holds the state until the dialog answers.
  auto* held = new std::shared_ptr<Pending>(pending);
  g_signal_connect(pending->dialog, "response", G_CALLBACK(on_response), pending.get());
  // Ties the Pending's lifetime to the dialog: GObject deletes the held shared_ptr at
  // finalization, so the raw pointer given to the signal stays valid until then.
  g_object_set_data_full(G_OBJECT(pending->dialog), "velmora-pending", held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<Pending>*>(p); });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(pending->dialog));
  // Weak, so a caller may keep the returned function for long: once the dialog is gone, lock()
  // fails and the call does nothing.
  std::weak_ptr<Pending> weak = pending;
  return [weak] {
    if (auto p = weak.lock()) finish(p.get(), std::nullopt);
  };
}

}  // namespace

std::string default_save_folder() {
  const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

std::function<void()> show_save_dialog(GtkWindow* parent, const std::string& name,
                                       std::function<void(std::optional<std::string>)> done, const char* title) {
  return show(parent, GTK_FILE_CHOOSER_ACTION_SAVE, title, "_Save",
              [name](GtkFileChooser* chooser) {
                gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
                gtk_file_chooser_set_current_folder(chooser, default_save_folder().c_str());
                gtk_file_chooser_set_current_name(chooser, name.c_str());
              },
              std::move(done));
}

std::function<void()> show_open_dialog(GtkWindow* parent, std::function<void(std::optional<std::string>)> done,
                                       const char* title) {
  return show(parent, GTK_FILE_CHOOSER_ACTION_OPEN, title, "_Open",
              [](GtkFileChooser* chooser) {
                gtk_file_chooser_set_current_folder(chooser, default_save_folder().c_str());
                GtkFileFilter* nmea = gtk_file_filter_new();
                gtk_file_filter_set_name(nmea, "NMEA recordings (*.nmea, *.txt, *.log)");
                // The patterns are case-sensitive, hence both spellings of nmea; a file named
                // X.TXT shows up only under "All files".
                for (const char* pattern : {"*.nmea", "*.NMEA", "*.txt", "*.log"})
                  gtk_file_filter_add_pattern(nmea, pattern);
                gtk_file_chooser_add_filter(chooser, nmea);
                GtkFileFilter* all = gtk_file_filter_new();
                gtk_file_filter_set_name(all, "All files");
                gtk_file_filter_add_pattern(all, "*");
                gtk_file_chooser_add_filter(chooser, all);
              },
              std::move(done));
}

}  // namespace velmora::serial
