// Shows a folder in the file manager. With a file to select, the file manager's D-Bus interface
// (org.freedesktop.FileManager1) is asked to show it selected; without one, or when no file
// manager offers that interface, the folder goes to the default handler for folders. Like starting
// a program, this answers as soon as the request is out: whether the folder exists is the file
// manager's affair.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "shell/services.hpp"

namespace quillory::shell {
namespace {

constexpr const char* file_manager_name = "org.freedesktop.FileManager1";

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string file_uri(const std::string& path) {
    std::unique_ptr<GFile, Unref> file(g_file_new_for_path(path.c_str()));
    g_autofree char* uri = g_file_get_uri(file.get());
    return uri ? uri : std::string();
}

// Running, or startable by the bus on demand.
bool bus_offers(GDBusConnection* bus, const char* name) {
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        bool has = std::string(method) == "NameHasOwner";
        GVariant* raw = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has ? g_variant_new("(s)", name) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (!raw) continue;
        bool found = false;
        if (has) {
            gboolean owned = FALSE;
            g_variant_get(raw, "(b)", &owned);
            found = owned;
        } else {
            GVariantIter* iter = nullptr;
            const char* entry = nullptr;
            g_variant_get(raw, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &entry)) found = found || std::string(entry) == name;
            g_variant_iter_free(iter);
        }
        g_variant_unref(raw);
        if (found) return true;
    }
    return false;
}

bool show_selected(const std::string& path) {
    std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus || !bus_offers(bus.get(), file_manager_name)) return false;
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri(path).c_str());
    // Not waited for: starting the file manager may take a while and holds nothing of ours.
    g_dbus_connection_call(bus.get(), file_manager_name, "/org/freedesktop/FileManager1", file_manager_name,
                           "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return true;
}

std::expected<void, std::string> open_folder(const std::string& dir) {
    // The handler for folders in general, so a missing folder still reaches it.
    std::unique_ptr<GAppInfo, Unref> app(g_app_info_get_default_for_type("inode/directory", FALSE));
    if (!app) return std::unexpected(std::string("no application is set up to open folders"));
    std::string uri = file_uri(dir);
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* raw = nullptr;
    if (!g_app_info_launch_uris(app.get(), &uris, nullptr, &raw)) {
        ErrorPtr err(raw);
        return std::unexpected(std::string(err ? err->message : "the file manager could not be started"));
    }
    return {};
}

class DesktopFileManager final : public FileManager {
public:
    std::expected<void, std::string> reveal(const std::string& dir, const std::string* select) override {
        // `select` is the file's own path (the caller has joined it onto `dir` already, and an
        // absolute one replaced `dir`): without a file manager to select it, its own folder opens.
        if (!select) return open_folder(dir);
        if (show_selected(*select)) return {};
        g_autofree char* folder = g_path_get_dirname(select->c_str());
        return open_folder(folder);
    }
};

}  // namespace

std::unique_ptr<FileManager> make_file_manager() { return std::make_unique<DesktopFileManager>(); }

}  // namespace quillory::shell
