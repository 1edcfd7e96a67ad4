// File drops onto the web view: the view's own drag signals are intercepted for every drag
// that offers a URI list, so WebKit never handles a file drop (nor navigates to a file), and
// are turned into the four window drag events (enter with paths, over, leave, drop with paths)
// in physical pixels. Main thread only; knows nothing of the inbox or the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell.h"

namespace hollyfern {

class GtkDropTarget {
 public:
  // Connects to the view's drag signals; the view must outlive the target.
  GtkDropTarget(WebKitWebView* view, DragHandler handler);
  ~GtkDropTarget();
  GtkDropTarget(const GtkDropTarget&) = delete;
  GtkDropTarget& operator=(const GtkDropTarget&) = delete;

  // GLib callbacks.
  gboolean motion(GdkDragContext* context, gint x, gint y, guint time);
  void leave(GdkDragContext* context);
  gboolean drop(GdkDragContext* context, gint x, gint y, guint time);
  void data_received(GdkDragContext* context, GtkSelectionData* data);
  void leave_now();

 private:
  // One drag over the view, from its first motion to its leave or drop.
  struct Drag {
    GdkDragContext* context = nullptr;  // compared only, never dereferenced after the drag
    bool data_requested = false;
    std::optional<std::vector<std::string>> paths;  // once the URI list arrived
    bool entered = false;                           // enter delivered
    std::pair<double, double> position{0, 0};       // latest pointer, physical pixels
    std::optional<guint> drop_time;                 // dropped before the URI list arrived
  };

  bool offers_uris(GdkDragContext* context) const;
  std::pair<double, double> physical(gint x, gint y) const;
  void request_data(GdkDragContext* context, guint time);
  void deliver(DragEvent::Kind kind, std::vector<std::string> paths = {});
  void deliver_drop(GdkDragContext* context, guint time);
  void cancel_leave();
  void start_drag(GdkDragContext* context);

  WebKitWebView* view_;
  DragHandler handler_;
  GdkAtom uri_list_;
  std::optional<Drag> drag_;
  guint leave_source_ = 0;  // the idle source of a deferred leave
  std::vector<gulong> signals_;
};

// The local paths of a text/uri-list selection; URIs that name no local file are left out.
std::vector<std::string> uri_list_paths(GtkSelectionData* data);

}  // namespace hollyfern
