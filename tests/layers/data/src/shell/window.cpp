// Allowed: the shell owns the toolkit and its GLib main loop.
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/result.hpp"
