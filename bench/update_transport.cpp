// The page-to-native transport alone, for the self-update benchmark (bench/update.sh): a bare
// WebKitGTK web view whose script message handler takes each message in the form the page API
// posts a long call ({key, command, args}), reads its argument text, drops it and answers its
// length. The page it loads times its own messages and posts {done: ms} at the end.
//
// usage: bench_update_transport PAGE.html   (needs a display; without arguments it does nothing)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr const char* HANDLER = "bench";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* js = jsc_value_get_context(value);
  if (jsc_value_object_has_property(value, "done")) {
    JSCValue* done = jsc_value_object_get_property(value, "done");
    std::printf("transport_ms=%.3f\n", jsc_value_to_double(done));
    std::fflush(stdout);
    g_object_unref(done);
    gtk_main_quit();
    return TRUE;
  }
  // The argument text as the shell reads it, into bytes of its own.
  JSCValue* args = jsc_value_object_get_property(value, "args");
  char* text = jsc_value_to_string(args);
  const auto length = static_cast<double>(std::strlen(text));
  g_free(text);
  g_object_unref(args);
  JSCValue* answer = jsc_value_new_number(js, length);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::getenv("DISPLAY")) {
    std::puts("bench_update_transport: run by bench/update.sh, which gives it a display and a page");
    return 0;
  }
  // The same renderer settings as the shell's, so that only the framework and the shell differ.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  std::ifstream in(argv[1]);
  std::stringstream page;
  page << in.rdbuf();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.str().c_str(), "https://bench.invalid/");
  gtk_main();
  gtk_widget_destroy(window);
  return 0;
}
