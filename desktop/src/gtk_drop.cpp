// The web view's drag signals taken over and turned into the four window drag events.
#include "gtk_drop.h"

#include <memory>

namespace hollyfern {
namespace {

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct StrvFree {
  void operator()(gchar** list) const { g_strfreev(list); }
};

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer target) {
  return static_cast<GtkDropTarget*>(target)->motion(context, x, y, time);
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer target) {
  static_cast<GtkDropTarget*>(target)->leave(context);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer target) {
  return static_cast<GtkDropTarget*>(target)->drop(context, x, y, time);
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                      guint, guint, gpointer target) {
  static_cast<GtkDropTarget*>(target)->data_received(context, data);
}

gboolean on_leave_idle(gpointer target) {
  static_cast<GtkDropTarget*>(target)->leave_now();
  return G_SOURCE_REMOVE;
}

}  // namespace

// A selection without a URI list gives null here and an empty result, so a drag can still enter
// with no paths. Percent escapes are decoded: a name written as a%20b.txt comes back as "a b.txt".
std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  std::unique_ptr<gchar*, StrvFree> uris(gtk_selection_data_get_uris(data));
  if (!uris) return paths;
  for (gchar** at = uris.get(); *at; ++at) {
    std::unique_ptr<gchar, Free> path(g_filename_from_uri(*at, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

GtkDropTarget::GtkDropTarget(WebKitWebView* view, DragHandler handler)
    : view_(view),
      handler_(std::move(handler)),
      uri_list_(gdk_atom_intern_static_string("text/uri-list")) {
  // GObject sets view_ to null when the view goes away, which is what the destructor tests.
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  // Connected before WebKit's class handlers run: a handled motion or drop stops them.
  signals_.push_back(g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this));
  signals_.push_back(g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this));
  signals_.push_back(g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this));
  signals_.push_back(
      g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data_received), this));
}

GtkDropTarget::~GtkDropTarget() {
  // The idle source belongs to the main loop, not to the view, so it has to go even when the view
  // is already gone; otherwise it would call leave_now on a destroyed target.
  cancel_leave();
  if (!view_) return;  // the view went first, and its handlers with it
  for (gulong id : signals_)
    g_signal_handler_disconnect(view_, id);
  // Without this GObject would later write null into the memory of a target that no longer exists.
  g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
}

bool GtkDropTarget::offers_uris(GdkDragContext* context) const {
  for (GList* at = gdk_drag_context_list_targets(context); at; at = at->next) {
    if (GDK_POINTER_TO_ATOM(at->data) == uri_list_) return true;
  }
  return false;
}

std::pair<double, double> GtkDropTarget::physical(gint x, gint y) const {
  // Signal coordinates are in logical pixels: at scale factor 2 the point (100, 40) becomes (200,
  // 80).
  const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
  return {x * scale, y * scale};
}

void GtkDropTarget::request_data(GdkDragContext* context, guint time) {
  // Motion comes many times in a drag but one request is enough; a fresh Drag clears the flag.
  if (drag_->data_requested) return;
  drag_->data_requested = true;
  // GTK hands the list over only on request; it arrives in drag-data-received.
  gtk_drag_get_data(GTK_WIDGET(view_), context, uri_list_, time);
}

void GtkDropTarget::deliver(DragEvent::Kind kind, std::vector<std::string> paths) {
  DragEvent event;
  event.kind = kind;
  event.paths = std::move(paths);
  // The position is read from drag_, so callers deliver first and reset drag_ afterwards.
  event.x = drag_ ? drag_->position.first : 0;
  event.y = drag_ ? drag_->position.second : 0;
  if (handler_) handler_(event);
}

void GtkDropTarget::start_drag(GdkDragContext* context) {
  // Assigned, not emplaced: clang (the lock check's compiler) finds no default constructor of
  // a nested struct with member initializers for emplace().
  drag_ = Drag{};
  drag_->context = context;
}

void GtkDropTarget::cancel_leave() {
  if (leave_source_ != 0) g_source_remove(leave_source_);
  leave_source_ = 0;
}

gboolean GtkDropTarget::motion(GdkDragContext* context, gint x, gint y, guint time) {
  if (!offers_uris(context)) return FALSE;  // not a file drag: WebKit's own
  if (!drag_ || drag_->context != context) {
    cancel_leave();
    // The previous drag's leave may still be queued. It is cancelled above and sent here instead,
    // while drag_ still holds the old position, so the old enter gets its leave before the next
    // drag starts.
    if (drag_ && drag_->entered) deliver(DragEvent::Kind::leave);
    start_drag(context);
  }
  cancel_leave();  // a leave followed by motion again was no leave
  drag_->position = physical(x, y);
  request_data(context, time);
  // Motions before the URI list arrives stay silent, so over never precedes enter.
  if (drag_->entered) deliver(DragEvent::Kind::over);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void GtkDropTarget::leave(GdkDragContext* context) {
  if (!drag_ || drag_->context != context) return;
  g_signal_stop_emission_by_name(view_, "drag-leave");
  // GTK sends a leave right before every drop: only a leave that no drop follows counts.
  cancel_leave();
  leave_source_ = g_idle_add(on_leave_idle, this);
}

void GtkDropTarget::leave_now() {
  // The source removes itself when on_leave_idle returns, so its id is cleared before a later
  // cancel_leave could use it.
  leave_source_ = 0;
  if (!drag_) return;
  const bool entered = drag_->entered;
  if (entered) deliver(DragEvent::Kind::leave);
  drag_.reset();
}

gboolean GtkDropTarget::drop(GdkDragContext* context, gint x, gint y, guint time) {
  if (!offers_uris(context)) return FALSE;
  cancel_leave();
  if (!drag_ || drag_->context != context) start_drag(context);
  drag_->position = physical(x, y);
  // With the list already here the drop goes out at once. Otherwise drop_time marks it as pending
  // and data_received completes it; request_data does nothing if a motion has already asked.
  if (drag_->paths) {
    deliver_drop(context, time);
  } else {
    drag_->drop_time = time;
    request_data(context, time);
  }
  return TRUE;
}

void GtkDropTarget::deliver_drop(GdkDragContext* context, guint time) {
  deliver(DragEvent::Kind::drop, *drag_->paths);
  // deliver was given a copy of the paths, and time is a by-value copy of drop_time, so neither is
  // lost with drag_. The finish call reports success and asks the source not to delete its data.
  drag_.reset();
  gtk_drag_finish(context, TRUE, FALSE, time);
}

void GtkDropTarget::data_received(GdkDragContext* context, GtkSelectionData* data) {
  if (!drag_ || drag_->context != context || drag_->paths) return;
  g_signal_stop_emission_by_name(view_, "drag-data-received");
  drag_->paths = uri_list_paths(data);
  // A drop made before the list arrived ends here with a drop event and no enter before it.
  if (drag_->drop_time) return deliver_drop(context, *drag_->drop_time);
  drag_->entered = true;
  deliver(DragEvent::Kind::enter, *drag_->paths);
}

}  // namespace hollyfern
