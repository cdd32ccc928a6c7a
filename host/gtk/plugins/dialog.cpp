// The dialog plugin: message (a message box modal to the calling window, answering the
// chosen button's label or null), open and save (native file choosers, answering the
// picked path(s) or null). All asynchronous on the main thread: no nested main loop.
// The path a save dialog answers may then be written once by plugin:fs|write_file.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app.h"
#include "gtk_plugins.h"
#include "gtk_shell.h"
#include "host_window.h"
#include "router.h"
#include "save_grant.h"

namespace quorvel {
namespace {

// Turns the `buttons` argument into labels in display order; a label's position later becomes its
// response id. Null gives a single OK. A text names a preset, a list is taken as it stands, and an
// object with one entry is judged by its value alone: {"X":["Save","Discard"]} yields Save and
// Discard. Whatever matches no form reaches the throw at the end.
std::vector<std::string> button_labels(const json& buttons) {
  if (buttons.is_null()) return {"OK"};
  if (buttons.is_array()) {
    std::vector<std::string> labels;
    for (const auto& b : buttons) {
      if (!b.is_string()) throw CommandError("invalid args `buttons` for command `message`: expected a list of texts");
      labels.push_back(b.get<std::string>());
    }
    // An empty list would leave a box without a button, so it is refused like one with four or
    // more.
    if (labels.empty() || labels.size() > 3)
      throw CommandError("invalid args `buttons` for command `message`: expected one to three buttons");
    return labels;
  }
  if (buttons.is_string()) {
    std::string preset = buttons.get<std::string>();
    if (preset == "Ok") return {"OK"};
    if (preset == "OkCancel") return {"OK", "Cancel"};
    if (preset == "YesNo") return {"Yes", "No"};
    if (preset == "YesNoCancel") return {"Yes", "No", "Cancel"};
  }
  if (buttons.is_object() && buttons.size() == 1) {
    const auto& [kind, value] = *buttons.items().begin();
    if (value.is_string()) return {value.get<std::string>()};
    // The nested list goes back through the array branch, so the same type check and one-to-three
    // limit hold for it.
    if (value.is_array()) return button_labels(value);
  }
  throw CommandError("invalid args `buttons` for command `message`: unknown buttons " + buttons.dump());
}

GtkMessageType message_type(const std::string& kind) {
  if (kind == "info") return GTK_MESSAGE_INFO;
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  throw CommandError("invalid args `kind` for command `message`: unknown variant `" + kind +
                     "`, expected one of `info`, `warning`, `error`");
}

// Null when no window carries the caller's label any more; GTK then shows the dialog without a
// parent.
GtkWindow* parent_of(GtkShell& shell, const PluginCall& call) {
  HostWindow* window = shell.find(call.window_label);
  return window ? window->window() : nullptr;
}

// Lives on the heap from show_message() until the response handler deletes it, because the dialog
// outlasts the call that opened it.
struct MessageState {
  std::vector<std::string> labels;
  Responder respond;
};

// Returns as soon as the box is on screen; the response handler answers later. Each argument is
// read before the dialog is created, so a bad one throws with nothing to take down.
void show_message(GtkShell& shell, const PluginCall& call, Responder respond) {
  std::string text = required_string(call, "message");
  std::string title = optional_string(call, "title", shell.app().context().config.product_name);
  GtkMessageType type = message_type(optional_string(call, "kind", "info"));
  auto* state = new MessageState{button_labels(call.args.value("buttons", json())), std::move(respond)};

  // The text goes through "%s" because GTK treats this parameter as a printf format: a message
  // such as "50% done" must not be parsed as one.
  GtkWidget* dialog = gtk_message_dialog_new(parent_of(shell, call), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Response ids are the label indexes, 0 to 2 at most. GTK's own responses are negative, so the
  // two cannot collide.
  for (std::size_t i = 0; i < state->labels.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), state->labels[i].c_str(), static_cast<gint>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* s = static_cast<MessageState*>(data);
                     json answer = nullptr;
                     // With Yes and No, a click on No arrives as 1 and answers "No". Closing the
                     // box arrives as a negative id, fails this test and leaves the answer null.
                     if (response >= 0 && static_cast<std::size_t>(response) < s->labels.size())
                       answer = s->labels[static_cast<std::size_t>(response)];
                     // The responder is moved out first because the state that holds it is deleted
                     // next. Answering last means the box is already gone when the page hears of
                     // the choice.
                     Responder respond = std::move(s->respond);
                     delete s;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     respond(Answer::success(answer));
                   }),
                   state);
  gtk_widget_show(dialog);
}

// What the response handler needs to know about the request: `multiple` sets the shape of the
// answer, `save` decides whether the path is granted for writing.
struct ChooserState {
  bool multiple;
  bool save;
  Responder respond;
};

// Entries that are not objects and extensions that are not texts are skipped without an error.
// Extensions come without a dot: "png" becomes the pattern "*.png".
void add_filters(GtkFileChooser* chooser, const json& filters) {
  if (!filters.is_array()) return;
  for (const auto& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
    for (const auto& ext : f.value("extensions", json::array()))
      if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Serves both open and save. For a save, `directory` and `multiple` have no effect, so its answer
// is one path or null.
void show_chooser(GtkShell& shell, const PluginCall& call, Responder respond, bool save) {
  bool directory = call.args.value("directory", false);
  bool multiple = !save && call.args.value("multiple", false);
  std::string title = optional_string(call, "title", save ? "Save file" : "Open file");
  std::string default_path = optional_string(call, "defaultPath", "");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The native chooser is not a widget that a parent destroys; the reference returned here is ours
  // and is dropped in the response handler.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent_of(shell, call), action, save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, call.args.value("filters", json()));
  if (!default_path.empty()) {
    // An existing folder is simply where the chooser starts. Any other path is split for a save
    // and preselected as a file for an open.
    if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(default_path.c_str());
      gchar* base = g_path_get_basename(default_path.c_str());
      // "/home/a/report.pdf" gives the folder "/home/a" and the name "report.pdf". A bare
      // "report.pdf" has the dirname ".", so only the name is set and GTK picks the folder.
      if (g_path_is_absolute(default_path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, default_path.c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  auto* state = new ChooserState{multiple, save, std::move(respond)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* s = static_cast<ChooserState*>(data);
                     json answer = nullptr;
                     // Cancelling or closing the chooser skips this block, so the answer stays
                     // null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The caller owns both the list and its strings: each string is freed once
                       // copied into the JSON array, then the list itself.
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       json picked = json::array();
                       for (GSList* n = names; n; n = n->next) {
                         picked.push_back(static_cast<char*>(n->data));
                         g_free(n->data);
                       }
                       g_slist_free(names);
                       // With `multiple` the answer is an array even for a single pick; otherwise
                       // it is the bare path text.
                       if (s->multiple) answer = picked;
                       else if (!picked.empty()) answer = picked[0];
                       // The grant comes before the answer, so a write the page sends on receiving
                       // the path finds it in place.
                       if (s->save && answer.is_string()) grant_save_path(answer.get<std::string>());
                     }
                     Responder respond = std::move(s->respond);
                     delete s;
                     // Releases the chooser only after its file names have been read.
                     g_object_unref(d);
                     respond(Answer::success(answer));
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Argument faults are answered before any dialog is shown.
PluginHandler guarded(std::function<void(const PluginCall&, Responder)> body) {
  return [body = std::move(body)](const PluginCall& call, Responder respond) {
    try {
      // The body gets a copy of the responder, which keeps this one usable in the catch below.
      // JSON type errors, such as a text for `multiple`, are caught here too.
      body(call, respond);
    } catch (const std::exception& e) {
      respond(Answer::failure(e.what()));
    }
  };
}

}  // namespace

// The handlers keep a plain pointer to the shell, so it must outlive the registry. They run on the
// main thread because they call GTK.
void register_dialog_plugin(PluginRegistry& registry, GtkShell& shell) {
  GtkShell* s = &shell;
  registry.add("dialog", "message", RunOn::main_thread,
               guarded([s](const PluginCall& call, Responder respond) { show_message(*s, call, std::move(respond)); }));
  registry.add("dialog", "open", RunOn::main_thread, guarded([s](const PluginCall& call, Responder respond) {
                 show_chooser(*s, call, std::move(respond), false);
               }));
  registry.add("dialog", "save", RunOn::main_thread, guarded([s](const PluginCall& call, Responder respond) {
                 show_chooser(*s, call, std::move(respond), true);
               }));
}

}  // namespace quorvel
