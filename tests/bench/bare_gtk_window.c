// The baseline of the start-up benchmark: the least a GTK 4 program does to show
// a window of Tillbrio's size with one label. program_bench.py starts it and
// times it to its first frame exactly as it does Tillbrio.
#include <gtk/gtk.h>

static gboolean quit(GtkWindow* window, gpointer loop) {
  g_main_loop_quit(loop);
  return FALSE;
}

int main(void) {
  gtk_init();
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "GTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Tillbrio"));
  g_signal_connect(window, "close-request", G_CALLBACK(quit), loop);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
