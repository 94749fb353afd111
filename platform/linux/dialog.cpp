#include "platform/dialog.h"

#include <gtk/gtk.h>

namespace platform {

namespace {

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
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return label;
}

// A flat button with the label as its title line and the note beneath in smaller, dimmer text.
GtkWidget* command_link(const DialogButton& b) {
    const auto cut = b.text.find('\n');
    const std::string label = b.text.substr(0, cut);
    const std::string note = cut == std::string::npos ? "" : b.text.substr(cut + 1);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_box_pack_start(GTK_BOX(box), markup_label("<span size=\"larger\" foreground=\"#1a5fb4\">%s</span>", label),
                       FALSE, FALSE, 0);
    if (!note.empty()) {
        GtkWidget* n = markup_label("<span size=\"small\" alpha=\"70%%\">%s</span>", note);
        gtk_box_pack_start(GTK_BOX(box), n, FALSE, FALSE, 0);
    }
    GtkWidget* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_container_add(GTK_CONTAINER(button), box);
    return button;
}

void on_link_clicked(GtkButton* button, gpointer dialog) {
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "tsd-id"));
    gtk_dialog_response(GTK_DIALOG(dialog), id);
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), TRUE);
    return FALSE;
}

}  // namespace

bool dialogs_available() {
    static const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    return ok;
}

int show_task_dialog(const std::string& title, const std::string& instruction, const std::string& content,
                     const std::vector<DialogButton>& buttons, DialogIcon icon) {
    if (!dialogs_available()) return 0;
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(dialog), icon_name(icon));
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 16);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    GtkWidget* image = gtk_image_new_from_icon_name(icon_name(icon), GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_pack_start(GTK_BOX(column), markup_label("<span size=\"x-large\" weight=\"bold\">%s</span>", instruction),
                       FALSE, FALSE, 0);
    if (!content.empty()) gtk_box_pack_start(GTK_BOX(column), markup_label("%s", content), FALSE, FALSE, 0);
    GtkWidget* first = nullptr;
    for (const auto& b : buttons) {
        GtkWidget* link = command_link(b);
        g_object_set_data(G_OBJECT(link), "tsd-id", GINT_TO_POINTER(b.id));
        g_signal_connect(link, "clicked", G_CALLBACK(on_link_clicked), dialog);
        gtk_box_pack_start(GTK_BOX(column), link, FALSE, FALSE, 0);
        if (!first) first = link;
    }
    gtk_box_pack_start(GTK_BOX(row), column, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(area), row, TRUE, TRUE, 0);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Close", GTK_RESPONSE_CLOSE);

    gtk_widget_show_all(dialog);
    if (first) {
        gtk_widget_set_can_default(first, TRUE);
        gtk_widget_grab_default(first);
        gtk_widget_grab_focus(first);
    }
    g_signal_connect(dialog, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_window_set_urgency_hint(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));

    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    for (const auto& b : buttons)
        if (b.id == response && response > 0) return response;
    return 0;
}

}  // namespace platform
