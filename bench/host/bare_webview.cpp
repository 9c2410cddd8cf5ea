// The baseline of the host's start-up benchmark: a bare WebKitGTK window of the host's size
// showing a static page, shown at once. It prints the same trace lines as the host
// ("trace: window shown", "trace: first render") so both are timed the same way.
#include <cstdio>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/trace_probe.h"

namespace {

constexpr const char* kStaticPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Static page</title>
<style>body { font-family: sans-serif; margin: 2rem; } h1 { color: #1E4FB8; }</style></head>
<body><div id="root"><h1>Quillmart</h1><p>A static page with a heading and a paragraph.</p>
<ul><li>First</li><li>Second</li><li>Third</li></ul></div></body></html>)HTML";

void trace(const char* line) {
  std::fprintf(stderr, "trace: %s\n", line);
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* probe =
      webkit_user_script_new(qm::kFirstRenderProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  g_signal_connect(content, "script-message-received::qmTrace",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     trace("first render");
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "qmTrace");

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  g_signal_connect(window, "show", G_CALLBACK(+[](GtkWidget*, gpointer) { trace("window shown"); }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kStaticPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
