// A links file that reaches for the desktop toolkit and for GLib: both refused.
#include <glib.h>
#include <gtk/gtk.h>
