/* A second X client that drags files: a small window at the top-left corner whose whole area is a
 * drag source offering the files (or URIs) named on the command line as text/uri-list. xdotool then presses,
 * moves and releases the pointer over the program's window, which makes this a real drop between
 * two processes. Prints "ready" once mapped and "done <status>" when the drag ends. */
#include <gtk/gtk.h>
#include <stdio.h>

static gchar **uris;

static void on_get(GtkWidget *w, GdkDragContext *c, GtkSelectionData *sel, guint info, guint t, gpointer d) {
    (void)w; (void)c; (void)info; (void)t; (void)d;
    gtk_selection_data_set_uris(sel, uris);
}

static void on_end(GtkWidget *w, GdkDragContext *c, gpointer d) {
    (void)w; (void)c; (void)d;
    printf("done\n");
    fflush(stdout);
    gtk_main_quit();
}

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer d) {
    (void)w; (void)e; (void)d;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    uris = g_new0(gchar *, argc);
    /* Absolute paths become file URIs; anything else is offered as the URI it is. */
    for (int i = 1; i < argc; i++)
        uris[i - 1] = argv[i][0] == '/' ? g_filename_to_uri(argv[i], NULL, NULL) : g_strdup(argv[i]);

    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "e2e drag source");
    gtk_window_set_default_size(GTK_WINDOW(win), 200, 200);
    gtk_window_move(GTK_WINDOW(win), 0, 0);
    GtkWidget *box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(win), box);
    GtkTargetEntry target = {(gchar *)"text/uri-list", 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
    g_signal_connect(win, "map-event", G_CALLBACK(on_mapped), NULL);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
