// Files dragged onto the web view from other programs are taken here, before the web view sees
// them: it would otherwise navigate to a dropped file. Drags that start inside the page, and drags
// that carry no file list, stay with the web view.
//
// GTK 3 has no enter signal (the first motion after a leave is the enter), and it sends the leave
// before the drop, so a leave is held back until the main loop is idle and dropped when a drop
// followed it.
#include <gtk/gtk.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/file_list_formats.hpp"
#include "shell/services.hpp"

namespace quillory::shell {
namespace {

using nlohmann::json;

struct DropState {
    EmitFn emit;
    bool inside = false;
    guint pending_leave = 0;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    GdkDragContext* awaiting = nullptr;  // the drop whose data was asked for, held until it comes
    int x = 0;
    int y = 0;
};

json position(const DropState& s) { return json{{"x", s.x}, {"y", s.y}}; }

void emit(DropState& s, const char* event, json payload) {
    s.emit(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool offers_files(GdkDragContext* context, GdkAtom uri_list) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}

// Ours: a drag from another program that carries files.
bool ours(DropState& s, GdkDragContext* context) {
    return gtk_drag_get_source_widget(context) == nullptr && offers_files(context, s.uri_list);
}

void await_drop(DropState& s, GdkDragContext* context) {
    if (context != nullptr) g_object_ref(context);
    if (s.awaiting != nullptr) g_object_unref(s.awaiting);
    s.awaiting = context;
}

void cancel_pending_leave(DropState& s) {
    if (s.pending_leave) g_source_remove(s.pending_leave);
    s.pending_leave = 0;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!ours(s, context)) return FALSE;
    s.x = x;
    s.y = y;
    cancel_pending_leave(s);
    if (!s.inside) {
        s.inside = true;
        emit(s, "drag-enter", json{{"paths", json::array()}, {"position", position(s)}});
    }
    emit(s, "drag-over", json{{"position", position(s)}});
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean flush_leave(gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    s.pending_leave = 0;
    if (s.inside) {
        s.inside = false;
        emit(s, "drag-leave", json::object());
    }
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!ours(s, context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (s.inside && !s.pending_leave) s.pending_leave = g_idle_add(flush_leave, &s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (!ours(s, context)) return FALSE;
    cancel_pending_leave(s);
    s.inside = false;
    s.x = x;
    s.y = y;
    await_drop(s, context);
    gtk_drag_get_data(widget, context, s.uri_list, time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto& s = *static_cast<DropState*>(data);
    if (context != s.awaiting) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    g_autoptr(GdkDragContext) held = std::exchange(s.awaiting, nullptr);

    json paths = json::array();
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        // Only local files have a path; other addresses are not ours to fetch.
        std::vector<std::string> list(uris, uris + g_strv_length(uris));
        g_strfreev(uris);
        for (std::string& path : local_paths_from_uris(list)) paths.push_back(std::move(path));
    }
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    // Nothing local to take (only web addresses): to the page the drag just went away.
    if (paths.empty()) {
        emit(s, "drag-leave", json::object());
        return;
    }
    emit(s, "drag-drop", json{{"paths", std::move(paths)}, {"position", position(s)}});
}

void free_state(gpointer data, GClosure*) {
    auto* s = static_cast<DropState*>(data);
    cancel_pending_leave(*s);
    await_drop(*s, nullptr);
    delete s;
}

}  // namespace

void attach_file_drops(void* web_view, EmitFn emit_fn) {
    GtkWidget* widget = GTK_WIDGET(web_view);
    auto* s = new DropState{};
    s->emit = std::move(emit_fn);
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), s);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), s);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), s);
    // The state goes with the last handler, when the web view is finalised.
    g_signal_connect_data(widget, "drag-data-received", G_CALLBACK(on_data), s, free_state, static_cast<GConnectFlags>(0));
}

}  // namespace quillory::shell
