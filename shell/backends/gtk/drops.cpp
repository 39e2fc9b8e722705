#include "shell/backends/gtk/drops.hpp"

#include <cmath>
#include <deque>

#include "shell/backends/gtk/gobject.hpp"

namespace shell::gtk {
namespace {

constexpr char kSiteKey[] = "shell-drop-site";
constexpr char kUriList[] = "text/uri-list";

struct DropSite {
  std::function<void(const DragEvent&)> report;
  GdkDragContext* drag = nullptr;  // the drag being served; compared only, never dereferenced later
  // A drag of addresses without a local file, left to the page; held, so that no later drag takes its address.
  GObjectPtr<GdkDragContext> passed;
  bool entered = false;
  std::deque<DragKind> requests;  // what each data request in flight is for: Enter or Drop
  Position enter_at;
  Position drop_at;
  guint leave_source = 0;
};

DropSite* site_of(gpointer data) { return static_cast<DropSite*>(data); }

// Drags of the app's own (a link or an image dragged within the page) stay the page's, and so do drags that
// turned out to hold no local file.
bool offers_files(const DropSite& site, GdkDragContext* context) {
  if (context == site.passed.get() || gtk_drag_get_source_widget(context) != nullptr) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

void request_paths(GtkWidget* view, DropSite& site, GdkDragContext* context, DragKind purpose, guint time) {
  site.requests.push_back(purpose);
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string(kUriList), time);
}

void forget_drag(DropSite& site) {
  site.drag = nullptr;
  site.entered = false;
  site.requests.clear();
}

std::vector<std::filesystem::path> paths_of(GtkSelectionData* data) {
  std::vector<std::filesystem::path> paths;
  GStrv uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (GStrv u = uris; *u != nullptr; ++u) {
    // Only local files have a path; other addresses in the list are left out.
    if (GChars name{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(name.get());
  }
  g_strfreev(uris);
  return paths;
}

gboolean on_motion(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  DropSite& site = *site_of(data);
  if (!offers_files(site, context)) return FALSE;
  if (site.leave_source != 0) {  // left and came back before the leave was reported
    g_source_remove(site.leave_source);
    site.leave_source = 0;
  }
  const Position at{x, y};
  if (site.drag != context) {
    forget_drag(site);
    site.drag = context;
    site.enter_at = at;
    request_paths(view, site, context, DragKind::Enter, time);
  } else if (site.entered) {
    site.report(DragEvent{DragKind::Over, {}, at});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

// GTK reports a leave right before every drop; only a leave that no drop follows at once is one.
gboolean report_leave(gpointer data) {
  DropSite& site = *site_of(data);
  site.leave_source = 0;
  const bool entered = site.entered;
  forget_drag(site);
  if (entered) site.report(DragEvent{DragKind::Leave, {}, {}});
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer data) {
  DropSite& site = *site_of(data);
  if (context != site.drag) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (site.leave_source == 0) site.leave_source = g_idle_add(report_leave, data);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  DropSite& site = *site_of(data);
  if (!offers_files(site, context)) return FALSE;
  if (site.leave_source != 0) {
    g_source_remove(site.leave_source);
    site.leave_source = 0;
  }
  site.drag = context;
  site.drop_at = Position{x, y};
  request_paths(view, site, context, DragKind::Drop, time);
  return TRUE;
}

void on_data(GtkWidget* view, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  DropSite& site = *site_of(data);
  if (context != site.drag || site.requests.empty()) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  const DragKind purpose = site.requests.front();
  site.requests.pop_front();
  auto paths = paths_of(selection);
  if (purpose == DragKind::Enter) {
    if (paths.empty()) {
      forget_drag(site);
      site.passed.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
      return;
    }
    if (site.entered) return;
    site.entered = true;
    site.report(DragEvent{DragKind::Enter, std::move(paths), site.enter_at});
    return;
  }
  // Never a move: the files stay where they are.
  gtk_drag_finish(context, TRUE, FALSE, time);
  const Position at = site.drop_at;
  forget_drag(site);
  site.report(DragEvent{DragKind::Drop, std::move(paths), at});
}

void destroy_site(gpointer data) {
  DropSite* site = site_of(data);
  if (site->leave_source != 0) g_source_remove(site->leave_source);
  delete site;
}

}  // namespace

void accept_file_drops(GtkWidget* view, std::function<void(const DragEvent&)> report) {
  auto* site = new DropSite{std::move(report)};
  g_object_set_data_full(G_OBJECT(view), kSiteKey, site, destroy_site);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), site);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), site);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), site);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), site);
}

}  // namespace shell::gtk
