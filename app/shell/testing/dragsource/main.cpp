// A small program that other programs' windows are dragged from, as a file manager or a browser
// offers a link or a file: its window at the screen's right offers the given address as
// text/uri-list. It tells on its standard output what became of the drag, a line each:
// "shown" once its window is up, "accepted" when a window under the pointer would take the drop,
// "given" each time the address is asked for, then "failed <GtkDragResult>" when the drop found
// nothing to take it, and "ended"; it quits after the drag.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

const char* address = nullptr;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void onGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    const gchar* uris[] = {address, nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
    say("given");
}

void onActionChanged(GdkDragContext*, GdkDragAction action, gpointer) {
    if (action != 0) say("accepted");
}

void onBegin(GtkWidget*, GdkDragContext* context, gpointer) {
    g_signal_connect(context, "action-changed", G_CALLBACK(onActionChanged), nullptr);
}

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    char line[32];
    std::snprintf(line, sizeof line, "failed %d", static_cast<int>(result));
    say(line);
    return TRUE;  // no animation of the icon flying back
}

void onEnd(GtkWidget*, GdkDragContext*, gpointer) {
    say("ended");
    gtk_main_quit();
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
    say("shown");
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "usage: drag_source URI (with a display)\n");
        return 2;
    }
    address = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 1300, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-begin", G_CALLBACK(onBegin), nullptr);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(onGet), nullptr);
    g_signal_connect(box, "drag-failed", G_CALLBACK(onFailed), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(onEnd), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
