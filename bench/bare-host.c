// The baselines for start-up and memory: the smallest GTK + WebKitGTK host, with nothing of the
// application's own. Prints the moment the page has finished loading, as the application's test
// build does.
//   bare-host FILE.html      the page's files from disk through file://
//   bare-host --floor        a one-line page handed over as a string: the least WebKit can do
// Before either, any number of
//   --set PROPERTY=VALUE     a WebKitSettings property (booleans, numbers, enum nicks), and
//   --cache-model NICK       the context's cache model (document-viewer, web-browser, ...)
// so that what each setting does to memory and start-up can be measured on the bare view.
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("page-loaded %.3f\n", now_ms());
  fflush(stdout);
}

// Sets a property from its text form, whatever its type; false when the text does not fit it.
static gboolean set_from_text(GObject* object, const char* name, const char* text) {
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (!property) return FALSE;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, property->value_type);
  gboolean ok = TRUE;
  if (property->value_type == G_TYPE_BOOLEAN) {
    ok = !strcmp(text, "true") || !strcmp(text, "false");
    g_value_set_boolean(&value, !strcmp(text, "true"));
  } else if (G_TYPE_IS_ENUM(property->value_type)) {
    GEnumClass* enums = g_type_class_ref(property->value_type);
    GEnumValue* found = g_enum_get_value_by_nick(enums, text);
    if (found) g_value_set_enum(&value, found->value);
    ok = found != NULL;
    g_type_class_unref(enums);
  } else if (property->value_type == G_TYPE_UINT) {
    g_value_set_uint(&value, (guint)strtoul(text, NULL, 10));
  } else if (property->value_type == G_TYPE_STRING) {
    g_value_set_string(&value, text);
  } else {
    ok = FALSE;
  }
  if (ok) g_object_set_property(object, name, &value);
  g_value_unset(&value);
  return ok;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  int i = 1;
  for (; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--set")) {
      char* name = g_strdup(argv[i + 1]);
      char* eq = strchr(name, '=');
      if (!eq || (*eq = 0, !set_from_text(G_OBJECT(settings), name, eq + 1))) {
        fprintf(stderr, "bare-host: no setting %s\n", argv[i + 1]);
        return 2;
      }
      g_free(name);
    } else if (!strcmp(argv[i], "--cache-model")) {
      GEnumClass* enums = g_type_class_ref(WEBKIT_TYPE_CACHE_MODEL);
      GEnumValue* found = g_enum_get_value_by_nick(enums, argv[i + 1]);
      if (!found) {
        fprintf(stderr, "bare-host: no cache model %s\n", argv[i + 1]);
        return 2;
      }
      webkit_web_context_set_cache_model(webkit_web_view_get_context(view), found->value);
    } else {
      break;
    }
  }
  if (i != argc - 1) {
    fprintf(stderr,
            "usage: bare-host [--set PROPERTY=VALUE | --cache-model NICK]... "
            "(FILE.html | --floor)\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (!strcmp(argv[i], "--floor")) {
    webkit_web_view_load_html(view, "<!DOCTYPE html><p>Tolvane</p>", NULL);
  } else {
    gchar* uri = g_filename_to_uri(argv[i], NULL, NULL);
    webkit_web_view_load_uri(view, uri);
    g_free(uri);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
