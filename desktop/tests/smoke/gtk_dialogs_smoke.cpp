// Smoke test of the native dialogs under a virtual X server: a blocking worker asks the GTK
// shell for a file chooser, a save dialog and a two-button message; the main thread finds each
// dialog, checks how it was set up (title, proposed name, no overwrite question, plain text,
// button labels) and answers it; the worker must get that answer back and nothing may crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "dispatcher.h"
#include "executors.h"
#include "gtk_shell.h"
#include "page_files.h"
#include "scan_trigger.h"
#include "startup.h"
#include "support/temp_dir.h"

using namespace hollyfern;

namespace {

int failures = 0;

void check(bool condition, const std::string& what) {
  std::printf("%s %s\n", condition ? "ok  " : "FAIL", what.c_str());
  if (!condition) ++failures;
}

using Kind = std::function<bool(GtkWindow* window)>;

bool chooser_of(GtkWindow* window, GtkFileChooserAction action) {
  return GTK_IS_FILE_CHOOSER(window) &&
         gtk_file_chooser_get_action(GTK_FILE_CHOOSER(window)) == action;
}

// The visible dialog of that kind, if any.
GtkWindow* shown_dialog(const Kind& kind) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next) {
    auto* window = GTK_WINDOW(at->data);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && kind(window)) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// The label of the dialog's button for `response`.
std::string button_label(GtkWindow* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "";
}

// Waits on the main loop for the next dialog, then lets `answer` inspect and answer it.
void when_shown(Kind kind, std::function<void(GtkWindow* dialog)> answer) {
  struct Wait {
    Kind kind;
    std::function<void(GtkWindow*)> answer;
  };
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        GtkWindow* dialog = shown_dialog(wait->kind);
        if (!dialog) return G_SOURCE_CONTINUE;
        wait->answer(dialog);
        delete wait;
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(kind), std::move(answer)});
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::optional<hollyfern::testing::TempDir> temporary(std::in_place);
  const hollyfern::testing::TempDir& home = *temporary;
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    setenv(variable, (home / variable).c_str(), 1);
  }
  const std::string picked = home / "picked file.txt";
  hollyfern::testing::write_file(picked);

  Executors executors;
  App app(executors, catalog_pass());
  Dispatcher dispatcher(app);
  GtkShell shell(dispatcher, [&app](Shell&) { return set_up(app); });
  app.attach(shell);
  std::thread worker;
  shell.after_setup([&] {
    const Kind open = [](GtkWindow* w) { return chooser_of(w, GTK_FILE_CHOOSER_ACTION_OPEN); };
    const Kind save = [](GtkWindow* w) { return chooser_of(w, GTK_FILE_CHOOSER_ACTION_SAVE); };
    const Kind message = [](GtkWindow* w) { return GTK_IS_MESSAGE_DIALOG(w); };
    // The main thread's side, in the order the worker shows the dialogs.
    when_shown(open, [&, save, message](GtkWindow* dialog) {
      check(GTK_IS_FILE_CHOOSER(dialog), "the file chooser opens from a worker");
      check(std::string(gtk_window_get_title(dialog)) == "Choose a local backup",
            "the chooser carries its title");
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), picked.c_str());
      // The chooser selects the file once its folder has loaded; until then it ignores
      // "accept". Ask again until it closes.
      auto* held = new gpointer(dialog);  // cleared when the chooser is finalized
      g_object_add_weak_pointer(G_OBJECT(dialog), held);
      g_timeout_add(
          200,
          [](gpointer data) -> gboolean {
            auto* held = static_cast<gpointer*>(data);
            if (!*held) {
              delete held;
              return G_SOURCE_REMOVE;
            }
            auto* chooser = GTK_DIALOG(*held);
            if (gtk_widget_get_visible(GTK_WIDGET(chooser))) {
              gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
            }
            return G_SOURCE_CONTINUE;
          },
          held);
      when_shown(save, [&, message](GtkWindow* saving) {
        auto* chooser = GTK_FILE_CHOOSER(saving);
        char* name = gtk_file_chooser_get_current_name(chooser);
        check(name && std::string(name) == "hollyfern-backup.sqlite3", "the proposed name");
        g_free(name);
        check(!gtk_file_chooser_get_do_overwrite_confirmation(chooser),
              "no overwrite question of the chooser's own");
        gtk_dialog_response(GTK_DIALOG(saving), GTK_RESPONSE_CANCEL);
        when_shown(message, [&](GtkWindow* shown) {
          gboolean markup = TRUE;
          char* text = nullptr;
          g_object_get(shown, "use-markup", &markup, "text", &text, nullptr);
          check(!markup && text && std::string(text) == "File: <b>&amp; _x_",
                "the message is plain text");
          g_free(text);
          check(button_label(shown, GTK_RESPONSE_ACCEPT) == "Merge_references" &&
                    button_label(shown, GTK_RESPONSE_CANCEL) == "Cancel",
                "the two custom labels");
          gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_ACCEPT);
        });
      });
    });
    worker = std::thread([&] {
      auto file = shell.pick_file({"Choose a local backup", std::nullopt, std::nullopt});
      check(file && file->kind == PickedItem::Kind::path && file->text == picked,
            "the worker gets the picked path");
      auto saved = shell.save_file({"Save local backup", std::nullopt, "hollyfern-backup.sqlite3"});
      check(!saved, "a cancelled save dialog gives nothing");
      const bool confirmed = shell.confirm(
          {"Merge original references", "File: <b>&amp; _x_", {"Merge_references", "Cancel"}});
      check(confirmed, "the confirming button answers true");
      shell.run_on_main([&shell] { shell.quit(); });
    });
  });
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        check(false, "timed out");
        static_cast<GtkShell*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      &shell);

  auto config = build_config_on_thread(embedded_pages());
  if (!config) {
    std::printf("FAIL %s\n", config.error().c_str());
    return 1;
  }
  const auto outcome = shell.run(*config);
  check(outcome.end == GtkShell::End::closed, "the loop ends normally");
  if (worker.joinable()) worker.join();
  std::printf("%s\n", failures == 0 ? "PASS" : "FAILED");
  std::fflush(nullptr);
  temporary.reset();
  _exit(failures == 0 ? 0 : 1);
}
