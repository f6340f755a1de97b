/* Stands in for the desktop's file manager in the end-to-end tests.
 *   fake_file_manager serve      owns org.freedesktop.FileManager1 on the session bus and prints
 *                                "ShowItems <uri> ..." for each call (after "ready")
 *   fake_file_manager record LOG <args>...   appends "open <args>" to LOG: the folder handler */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* Both methods take an array of URIs and a startup string, so one handler serves both. */
static const char *xml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

/* The handler prints the method name and then each URI on one line, flushing so a reader on a pipe
   sees it at once. */
static void on_call(GDBusConnection *c, const gchar *sender, const gchar *path, const gchar *iface,
                    const gchar *method, GVariant *params, GDBusMethodInvocation *inv, gpointer d) {
    (void)c; (void)sender; (void)path; (void)iface; (void)d;
    GVariantIter *uris = NULL;
    const gchar *startup = NULL, *uri = NULL;
    /* The array comes as an iterator that must be freed, while "&s" borrows the startup string
       from params instead of copying it. */
    g_variant_get(params, "(as&s)", &uris, &startup);
    printf("%s", method);
    while (g_variant_iter_next(uris, "&s", &uri)) printf(" %s", uri);
    printf("\n");
    fflush(stdout);
    g_variant_iter_free(uris);
    /* The reply is an empty result, so the caller's call succeeds. */
    g_dbus_method_invocation_return_value(inv, NULL);
}

static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};

static void on_bus(GDBusConnection *c, const gchar *name, gpointer d) {
    (void)name;
    GDBusNodeInfo *info = d;
    /* Registering in the bus-acquired callback, which GIO runs before name-acquired, puts the
       object on the bus before "ready" is printed. */
    g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, NULL,
                                      NULL, NULL);
}

static void on_name(GDBusConnection *c, const gchar *name, gpointer d) {
    (void)c; (void)name; (void)d;
    printf("ready\n");
    fflush(stdout);
}

int main(int argc, char **argv) {
    if (argc >= 3 && strcmp(argv[1], "record") == 0) {
        FILE *log = fopen(argv[2], "a");
        if (!log) return 1;
        fprintf(log, "open");
        /* Arguments are logged space-separated after "open", one line per call. */
        for (int i = 3; i < argc; i++) fprintf(log, " %s", argv[i]);
        fprintf(log, "\n");
        /* The exit code reports whether the log was written out on close. */
        return fclose(log) == 0 ? 0 : 1;
    }
    /* Any other invocation exits with 2. */
    if (argc != 2 || strcmp(argv[1], "serve") != 0) return 2;
    GDBusNodeInfo *info = g_dbus_node_info_new_for_xml(xml, NULL);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                   on_name, NULL, info, NULL);
    /* Nothing quits this loop, so the process serves until it is stopped from outside. */
    g_main_loop_run(g_main_loop_new(NULL, FALSE));
    return 0;
}
