// Files on the clipboard as files: file managers paste them from text/uri-list or
// x-special/gnome-copied-files; plain-text targets get the paths one a line.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/file_list_formats.hpp"
#include "shell/services.hpp"

namespace quillory::shell {
namespace {

// These are the info values GTK passes back to provide; plain_text serves all four text targets
// below.
enum Target : guint { uri_list, gnome_copied, plain_text };

// GTK calls this each time another program asks for a target. The data is the FileListFormats
// handed to gtk_clipboard_set_with_data, so the lists are built only once, at copy time.
void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    const auto& lists = *static_cast<FileListFormats*>(data);
    if (info == plain_text) {
        gtk_selection_data_set_text(selection, lists.plain_text.c_str(), static_cast<gint>(lists.plain_text.size()));
        return;
    }
    // Text targets go through gtk_selection_data_set_text, which converts to the requested
    // encoding. The two file-list forms are handed over as raw 8-bit bytes under the requested
    // target.
    const std::string& text = info == uri_list ? lists.uri_list : lists.gnome_copied;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

// GTK calls this when the clipboard contents are replaced or cleared; it frees the lists allocated
// in copy_file_list.
void release(GtkClipboard*, gpointer data) { delete static_cast<FileListFormats*>(data); }

class GtkFileClipboard final : public Clipboard {
public:
    std::expected<void, std::string> copy_file_list(const std::vector<std::string>& paths) override {
        auto lists = file_list_formats(paths);
        if (!lists) return std::unexpected(lists.error());
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!clipboard) return std::unexpected(std::string("clipboard copy failed"));
        const GtkTargetEntry targets[] = {
            {const_cast<gchar*>("text/uri-list"), 0, uri_list},
            {const_cast<gchar*>("x-special/gnome-copied-files"), 0, gnome_copied},
            {const_cast<gchar*>("UTF8_STRING"), 0, plain_text},
            {const_cast<gchar*>("text/plain;charset=utf-8"), 0, plain_text},
            {const_cast<gchar*>("text/plain"), 0, plain_text},
            {const_cast<gchar*>("STRING"), 0, plain_text},
        };
        // From here this heap copy belongs to GTK, and release frees it once the clipboard drops
        // it.
        auto* data = new FileListFormats(std::move(*lists));
        // When setting fails, GTK takes no ownership and never calls release, so the copy is
        // deleted here.
        if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide, release, data)) {
            delete data;
            return std::unexpected(std::string("clipboard copy failed"));
        }
        // Lets a clipboard manager keep the list after the program ends.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
        return {};
    }
};

}  // namespace

std::unique_ptr<Clipboard> make_clipboard() { return std::make_unique<GtkFileClipboard>(); }

}  // namespace quillory::shell
