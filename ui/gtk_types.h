// ui/gtk_types.h: forward declarations of the GLib, GTK, GDK, Pango and
// cairo types that the toolkit's headers name, so that including a widget
// header does not pull in GTK.
#pragma once

extern "C" {
typedef struct _GObject GObject;
typedef struct _GList GList;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkContainer GtkContainer;
typedef struct _GtkBin GtkBin;
typedef struct _GtkBox GtkBox;
typedef struct _GtkLabel GtkLabel;
typedef struct _GtkImage GtkImage;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkButton GtkButton;
typedef struct _GtkMenu GtkMenu;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkStyleContext GtkStyleContext;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GtkStyleProvider GtkStyleProvider;
typedef struct _GtkAdjustment GtkAdjustment;
typedef struct _GtkTextBuffer GtkTextBuffer;
typedef struct _GdkScreen GdkScreen;
typedef struct _GtkListStore GtkListStore;
typedef struct _GtkTreeModel GtkTreeModel;
typedef struct _GtkTreePath GtkTreePath;
typedef struct _GtkTreeIter GtkTreeIter;
typedef struct _GtkCellRenderer GtkCellRenderer;
typedef struct _GtkCellRendererText GtkCellRendererText;
typedef struct _GtkToggleButton GtkToggleButton;
typedef struct _GtkComboBox GtkComboBox;
typedef struct _GtkEntry GtkEntry;
typedef struct _GtkEditable GtkEditable;
typedef struct _GtkMenuItem GtkMenuItem;
typedef struct _GdkPixbuf GdkPixbuf;
typedef char gchar;
typedef int gint;
typedef gint gboolean;
typedef void* gpointer;
typedef union _GdkEvent GdkEvent;
typedef struct _cairo cairo_t;
typedef struct _cairo_rectangle_int cairo_rectangle_int_t;
typedef cairo_rectangle_int_t GdkRectangle;
typedef GdkRectangle GtkAllocation;
}
