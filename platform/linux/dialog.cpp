// The repair tool spends its life watching, and most runs end without a dialog: GTK and the
// libraries below it (pango, cairo, the X and Wayland clients, ...) are loaded at run time by the
// first dialog, not when the tool starts. The headers give every call its type; the calls
// themselves come from the loaded library.
#include "platform/dialog.h"
#include "platform/library.h"

#include <gtk/gtk.h>

namespace platform {

namespace {

// clang-format off
#define TSD_GTK_CALLS(X)                                                                                      \
    X(gtk_init_check) X(gtk_events_pending) X(gtk_main_iteration) X(gtk_label_new) X(gtk_label_set_markup)   \
    X(gtk_label_set_xalign) X(gtk_label_set_line_wrap) X(gtk_label_set_max_width_chars) X(gtk_box_new)       \
    X(gtk_box_pack_start) X(gtk_button_new) X(gtk_button_set_relief) X(gtk_container_add)                    \
    X(gtk_container_set_border_width) X(gtk_dialog_new) X(gtk_dialog_get_content_area) X(gtk_dialog_add_button) \
    X(gtk_dialog_response) X(gtk_dialog_run) X(gtk_window_set_title) X(gtk_window_set_icon_name)              \
    X(gtk_window_set_position) X(gtk_window_set_resizable) X(gtk_window_set_keep_above)                      \
    X(gtk_window_set_urgency_hint) X(gtk_window_present) X(gtk_image_new_from_icon_name)                     \
    X(gtk_widget_set_valign) X(gtk_widget_show_all) X(gtk_widget_set_can_default) X(gtk_widget_grab_default) \
    X(gtk_widget_grab_focus) X(gtk_widget_destroy) X(gtk_window_new) X(gtk_window_set_deletable)             \
    X(gtk_progress_bar_new) X(gtk_progress_bar_set_fraction) X(gtk_progress_bar_set_text)                    \
    X(gtk_progress_bar_set_show_text) X(gtk_widget_set_size_request)
// clang-format on

struct Gtk {
#define TSD_GTK_MEMBER(name) decltype(&::name) name = nullptr;
    TSD_GTK_CALLS(TSD_GTK_MEMBER)
#undef TSD_GTK_MEMBER
};

// The toolkit's calls, or null when the library or one of its calls cannot be found. A loaded
// toolkit stays loaded: unloading it is not safe.
const Gtk* gtk() {
    static const Gtk* const loaded = []() -> const Gtk* {
        void* lib = load_library("libgtk-3.so.0", true);
        if (!lib) return nullptr;
        static Gtk calls;
        bool complete = true;
#define TSD_GTK_LOAD(name) complete = load_call(lib, #name, calls.name) && complete;
        TSD_GTK_CALLS(TSD_GTK_LOAD)
#undef TSD_GTK_LOAD
        return complete ? &calls : nullptr;
    }();
    return loaded;
}

// The toolkit's checked casts call its type functions, which are not linked: plain casts instead.
template <class T>
T* as(GtkWidget* widget) {
    return reinterpret_cast<T*>(widget);
}

const char* icon_name(DialogIcon icon) {
    switch (icon) {
        case DialogIcon::Information: return "dialog-information";
        case DialogIcon::Warning: return "dialog-warning";
        case DialogIcon::Error: return "dialog-error";
    }
    return "dialog-information";
}

GtkWidget* markup_label(const char* format, const std::string& text) {
    gchar* markup = g_markup_printf_escaped(format, text.c_str());
    GtkWidget* label = gtk()->gtk_label_new(nullptr);
    gtk()->gtk_label_set_markup(as<GtkLabel>(label), markup);
    g_free(markup);
    gtk()->gtk_label_set_xalign(as<GtkLabel>(label), 0.0f);
    gtk()->gtk_label_set_line_wrap(as<GtkLabel>(label), TRUE);
    gtk()->gtk_label_set_max_width_chars(as<GtkLabel>(label), 60);
    return label;
}

// A flat button with the label as its title line and the note beneath in smaller, dimmer text.
GtkWidget* command_link(const DialogButton& b) {
    const auto cut = b.text.find('\n');
    const std::string label = b.text.substr(0, cut);
    const std::string note = cut == std::string::npos ? "" : b.text.substr(cut + 1);
    GtkWidget* box = gtk()->gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk()->gtk_box_pack_start(as<GtkBox>(box),
                              markup_label("<span size=\"larger\" foreground=\"#1a5fb4\">%s</span>", label), FALSE,
                              FALSE, 0);
    if (!note.empty()) {
        GtkWidget* n = markup_label("<span size=\"small\" alpha=\"70%%\">%s</span>", note);
        gtk()->gtk_box_pack_start(as<GtkBox>(box), n, FALSE, FALSE, 0);
    }
    GtkWidget* button = gtk()->gtk_button_new();
    gtk()->gtk_button_set_relief(as<GtkButton>(button), GTK_RELIEF_NONE);
    gtk()->gtk_container_add(as<GtkContainer>(button), box);
    return button;
}

void on_link_clicked(GtkButton* button, gpointer dialog) {
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tsd-id"));
    gtk()->gtk_dialog_response(static_cast<GtkDialog*>(dialog), id);
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk()->gtk_window_set_urgency_hint(as<GtkWindow>(widget), TRUE);
    return FALSE;
}

}  // namespace

bool dialogs_available() {
    static const bool ok = gtk() && gtk()->gtk_init_check(nullptr, nullptr) != FALSE;
    return ok;
}

int show_task_dialog(const std::string& title, const std::string& instruction, const std::string& content,
                     const std::vector<DialogButton>& buttons, DialogIcon icon) {
    if (!dialogs_available()) return 0;
    GtkWidget* dialog = gtk()->gtk_dialog_new();
    gtk()->gtk_window_set_title(as<GtkWindow>(dialog), title.c_str());
    gtk()->gtk_window_set_icon_name(as<GtkWindow>(dialog), icon_name(icon));
    gtk()->gtk_window_set_position(as<GtkWindow>(dialog), GTK_WIN_POS_CENTER);
    gtk()->gtk_window_set_resizable(as<GtkWindow>(dialog), FALSE);
    gtk()->gtk_window_set_keep_above(as<GtkWindow>(dialog), TRUE);

    GtkWidget* area = gtk()->gtk_dialog_get_content_area(as<GtkDialog>(dialog));
    gtk()->gtk_container_set_border_width(as<GtkContainer>(area), 16);
    GtkWidget* row = gtk()->gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    GtkWidget* image = gtk()->gtk_image_new_from_icon_name(icon_name(icon), GTK_ICON_SIZE_DIALOG);
    gtk()->gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk()->gtk_box_pack_start(as<GtkBox>(row), image, FALSE, FALSE, 0);
    GtkWidget* column = gtk()->gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk()->gtk_box_pack_start(as<GtkBox>(column),
                              markup_label("<span size=\"x-large\" weight=\"bold\">%s</span>", instruction), FALSE,
                              FALSE, 0);
    if (!content.empty()) gtk()->gtk_box_pack_start(as<GtkBox>(column), markup_label("%s", content), FALSE, FALSE, 0);
    GtkWidget* first = nullptr;
    for (const auto& b : buttons) {
        GtkWidget* link = command_link(b);
        g_object_set_data(G_OBJECT(link), "tsd-id", GINT_TO_POINTER(b.id));
        g_signal_connect(link, "clicked", G_CALLBACK(on_link_clicked), dialog);
        gtk()->gtk_box_pack_start(as<GtkBox>(column), link, FALSE, FALSE, 0);
        if (!first) first = link;
    }
    gtk()->gtk_box_pack_start(as<GtkBox>(row), column, TRUE, TRUE, 0);
    gtk()->gtk_box_pack_start(as<GtkBox>(area), row, TRUE, TRUE, 0);
    gtk()->gtk_dialog_add_button(as<GtkDialog>(dialog), "Close", GTK_RESPONSE_CLOSE);

    gtk()->gtk_widget_show_all(dialog);
    if (first) {
        gtk()->gtk_widget_set_can_default(first, TRUE);
        gtk()->gtk_widget_grab_default(first);
        gtk()->gtk_widget_grab_focus(first);
    }
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk()->gtk_window_set_urgency_hint(as<GtkWindow>(dialog), TRUE);
    gtk()->gtk_window_present(as<GtkWindow>(dialog));

    const int response = gtk()->gtk_dialog_run(as<GtkDialog>(dialog));
    gtk()->gtk_widget_destroy(dialog);
    while (gtk()->gtk_events_pending()) gtk()->gtk_main_iteration();
    for (const auto& b : buttons)
        if (b.id == response && response > 0) return response;
    return 0;
}

namespace {

void draw_pending() {
    while (gtk()->gtk_events_pending()) gtk()->gtk_main_iteration();
}

}  // namespace

ProgressWindow::ProgressWindow(const std::string& title, const std::string& text) {
    if (!dialogs_available()) return;
    GtkWidget* window = gtk()->gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk()->gtk_window_set_title(as<GtkWindow>(window), title.c_str());
    gtk()->gtk_window_set_icon_name(as<GtkWindow>(window), icon_name(DialogIcon::Information));
    gtk()->gtk_window_set_position(as<GtkWindow>(window), GTK_WIN_POS_CENTER);
    gtk()->gtk_window_set_resizable(as<GtkWindow>(window), FALSE);
    gtk()->gtk_window_set_deletable(as<GtkWindow>(window), FALSE);
    gtk()->gtk_container_set_border_width(as<GtkContainer>(window), 16);
    GtkWidget* bar = gtk()->gtk_progress_bar_new();
    gtk()->gtk_progress_bar_set_show_text(as<GtkProgressBar>(bar), TRUE);
    gtk()->gtk_progress_bar_set_text(as<GtkProgressBar>(bar), text.c_str());
    gtk()->gtk_widget_set_size_request(bar, 360, -1);
    gtk()->gtk_container_add(as<GtkContainer>(window), bar);
    gtk()->gtk_widget_show_all(window);
    window_ = window;
    bar_ = bar;
    draw_pending();
}

ProgressWindow::~ProgressWindow() {
    if (!window_) return;
    gtk()->gtk_widget_destroy(static_cast<GtkWidget*>(window_));
    draw_pending();
}

void ProgressWindow::set(double fraction, const std::string& text) {
    if (!bar_) return;
    gtk()->gtk_progress_bar_set_fraction(static_cast<GtkProgressBar*>(bar_), fraction < 0   ? 0
                                                                             : fraction > 1 ? 1
                                                                                            : fraction);
    gtk()->gtk_progress_bar_set_text(static_cast<GtkProgressBar*>(bar_), text.c_str());
    draw_pending();
}

}  // namespace platform
