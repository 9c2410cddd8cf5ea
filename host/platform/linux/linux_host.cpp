/*
 * Runs the program's Linux desktop shell: a GTK window holding a WebKit view that loads the page
 * from the custom app scheme, plus a tray icon and the native dialogs, menus, timers and launchers
 * that the page's commands reach. LinuxHost implements each of those interfaces and passes itself
 * to the command registrations. A page call arrives through onScriptMessage, goes to the
 * dispatcher, and is answered by evaluating a settle script in the view. Construction registers
 * services and builds the hidden window; run then starts the watchdog and tray and blocks in the
 * GLib main loop until endLoop quits it. GTK and WebKit state is touched on the loop's thread, and
 * other threads reach it through onMainThread.
 */
#include "platform/linux/linux_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libayatana-appindicator/app-indicator.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/bridge.h"
#include "core/dialogs.h"
#include "core/event_loop.h"
#include "core/kv_store.h"
#include "core/launcher.h"
#include "core/notifications.h"
#include "core/printers.h"
#include "core/resources.h"
#include "core/services.h"
#include "core/tray.h"
#include "core/updater.h"
#include "core/window.h"
#include "platform/linux/cups_spooler.h"
#include "platform/linux/http_fetch.h"
#include "platform/linux/notifications.h"
#include "platform/linux/posix_file_storage.h"
#include "platform/linux/trace_probe.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Scheme answered by serveAppRequest; createWindow registers it as secure and CORS-enabled.
constexpr const char* kScheme = "app";
// The entry document loads from this origin. The navigation policy and onScriptMessage test URIs
// against this text written out literally.
constexpr const char* kOrigin = "app://localhost";
// Must match the handler name in the bridge script and the signal detail connected in
// createWindow.
constexpr const char* kMessageHandler = "qmHost";
// Registered only while tracing is on, together with the screen handler below; both only write
// trace lines.
constexpr const char* kTraceHandler = "qmTrace";
constexpr const char* kScreenHandler = "qmScreen";
// How long after run starts the watchdog waits before it forces a still-hidden window onto the
// screen.
constexpr int kWatchdogSeconds = 10;
// How long the legacy status icon has to be embedded by a tray before the indicator protocol is
// tried.
constexpr int kTrayEmbedGraceMs = 2000;
// Passed to each update download as its timeout.
constexpr unsigned kDownloadTimeoutSeconds = 60;

// The first call caches the environment check, so changing QM_HOST_TRACE later has no effect. Only
// the exact value 1 turns tracing on; "true" or "01" do not.
bool tracing() {
  static const bool enabled = [] {
    const char* value = std::getenv("QM_HOST_TRACE");
    return value != nullptr && std::string(value) == "1";
  }();
  return enabled;
}

// Writes only when tracing is on, but callers build the line either way.
void trace(const std::string& line) {
  if (tracing()) std::fprintf(stderr, "trace: %s\n", line.c_str());
}

// Runs `function` on the event loop (the start thread), from any thread.
void onMainThread(std::function<void()> function) {
  // The function is moved to the heap because GLib carries it as a bare pointer. Returning
  // G_SOURCE_REMOVE makes it run once, and the destroy notify passed last then deletes the box.
  auto* boxed = new std::function<void()>(std::move(function));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Decodes any image format gdk-pixbuf reads into straight RGBA.
Image decodeImage(std::span<const std::uint8_t> bytes) {
  // A side longer than this is rejected the same way as bytes that do not decode.
  constexpr int kMaxSide = 4096;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
  // The loader must be closed whether or not the bytes were accepted.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // A pixbuf is asked for only when both writing and closing succeeded. It belongs to the loader,
  // so it is valid only until the loader is released.
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (decoded == nullptr || gdk_pixbuf_get_width(decoded) > kMaxSide ||
      gdk_pixbuf_get_height(decoded) > kMaxSide) {
    g_object_unref(loader);
    throw CommandError("The bytes are not an image the host can read (at most 4096 x 4096).");
  }
  // Returns a new pixbuf with four channels whatever the source had, keeping an existing alpha
  // channel because no colour is substituted. Because it is a separate object, the loader can be
  // released right after.
  GdkPixbuf* withAlpha = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  Image image;
  image.width = gdk_pixbuf_get_width(withAlpha);
  image.height = gdk_pixbuf_get_height(withAlpha);
  // Rows may be padded out to the stride, so each row is copied on its own, width * 4 bytes at a
  // time. With width 3 and a stride of 16, twelve bytes of each row are taken and four are
  // skipped.
  const int stride = gdk_pixbuf_get_rowstride(withAlpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(withAlpha);
  image.rgba.reserve(std::size_t(image.width) * std::size_t(image.height) * 4);
  for (int row = 0; row < image.height; ++row) {
    const guint8* start = pixels + std::ptrdiff_t(row) * stride;
    image.rgba.insert(image.rgba.end(), start, start + std::ptrdiff_t(image.width) * 4);
  }
  g_object_unref(withAlpha);
  return image;
}

// Wraps straight RGBA, four bytes per pixel with rows packed edge to edge. g_bytes_new copies the
// pixels, so the pixbuf does not depend on the Image outliving it. The caller owns the returned
// reference.
GdkPixbuf* pixbufFrom(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Implements every platform interface the command registrations take, so the same object is passed
// for several of them at once.
class LinuxHost : public NativeWindow,
                  public Dialogs,
                  public EventLoop,
                  public Launcher,
                  public Tray,
                  public MenuPresenter {
 public:
  LinuxHost(const HostConfig& config, std::span<const std::uint8_t> icon);
  ~LinuxHost();

  // Blocks until endLoop quits the loop, then returns the code endLoop was given.
  int run();

 private:
  // Startup.
  void registerServices();
  void createWindow();
  void setup();
  void startWatchdog();
  void createTray();
  void fallBackToAppIndicator();
  void showAppIndicator();

  // Window.
  void showMainWindow();
  // Gives an empty state while the window has no GDK window yet, so every state bit reads as off
  // before realization.
  GdkWindowState windowState() const;
  void endLoop(int code);

  // Bridge.
  void onScriptMessage(WebKitJavascriptResult* result);
  void evaluate(const std::string& script);
  void serveAppRequest(WebKitURISchemeRequest* request);

  // The window (NativeWindow).
  void show() override;
  void hide() override;
  void focus() override;
  void unminimize() override;
  void toggleMaximize() override;
  std::string title() const override;
  bool prefersDarkTheme() const override;
  bool state(WindowState which) const override;
  int scaleFactor() const override;
  PixelSize size(bool outer) const override;
  PixelPoint position(bool outer) const override;
  PixelPoint cursorPosition() const override;
  std::optional<MonitorInfo> currentMonitor() const override;
  std::optional<MonitorInfo> primaryMonitor() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> monitorAt(PixelPoint point) const override;
  PixelSize webViewSize() const override;
  void toggleDeveloperTools() override;

  // Dialogs.
  void showMessage(const MessageDialogRequest& request,
                   std::function<void(bool confirmed)> closed) override;
  void chooseFiles(const FileDialogRequest& request,
                   std::function<void(std::vector<std::string> paths)> closed) override;

  // The event loop (EventLoop).
  void post(std::function<void()> task) override;
  TimerId runAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel(TimerId timer) override;
  void quit(int code) override;

  // The system's programs (Launcher).
  void startNewCopy() override;
  void openAddress(const std::string& address) override;
  void openFile(const fs::path& file) override;

  // Tray and menus (Tray, MenuPresenter).
  void setTooltip(const std::string& text) override;
  void setTitle(const std::string& text) override;
  void setVisible(bool visible) override;
  void setIcon(const Image* picture) override;
  void showMenu(const std::vector<MenuItem>& items, MenuChoice chosen) override;
  void showProgramMenu() override;
  void popUp(const std::vector<MenuItem>& items, MenuChoice chosen) override;
  GtkWidget* buildMenu(const std::vector<MenuItem>& items, const MenuChoice& chosen);
  void useTrayMenu(GtkWidget* menu);
  void setTrayIcon(GdkPixbuf* picture);

  // Services.
  void emitToPage(const std::string& event, const json& payload);

  // Held by reference, so the config must outlive the host.
  const HostConfig& config_;
  // Encoded bytes of the default icon, not owned; createTray decodes them.
  std::span<const std::uint8_t> iconBytes_;
  // Decoded default icon, owned here. The notifier also uses it, and it is the tray picture
  // whenever the page has set none.
  GdkPixbuf* icon_ = nullptr;
  // Declared before the dispatcher, whose commands use it.
  LibnotifyNotifier notifier_{config_.productName, [this] { return icon_; }};
  BridgeDispatcher dispatcher_;
  // Drawn when the host is built. The bridge script carries it into the page, and parseBridgeCall
  // checks each incoming message against it.
  std::string bridgeSecret_ = drawBridgeSecret();
  PosixFileStorage files_;
  // Built in the constructor body, after the store folder has been migrated.
  std::unique_ptr<StoreRegistry> stores_;
  ResourceTable resources_;
  PickedFiles pickedFiles_;
  fs::path dataFolder_;
  GdkPixbuf* trayIcon_ = nullptr;  // a picture the page set on the tray, else null
  // Counts icon changes while the indicator is shown; its parity picks which of the two icon files
  // is written.
  int trayIconFiles_ = 0;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* trayMenu_ = nullptr;         // the menu the tray shows now
  GtkWidget* programTrayMenu_ = nullptr;  // "Open Quillmart" / "Quit"
  // Legacy tray icon, created in createTray and kept even after the indicator takes over.
  GtkStatusIcon* statusIcon_ = nullptr;
  // Created only once an indicator registry appears while the legacy icon is still unembedded.
  AppIndicator* indicator_ = nullptr;
  guint indicatorWatch_ = 0;  // the watch for the indicator protocol's registry, else 0
  // Set by endLoop and returned by run.
  int exitCode_ = 0;
  // Created in run. While it is null, endLoop exits the process directly.
  GMainLoop* loop_ = nullptr;
};

// The order matters: the store registry needs the migrated folder, the registrations need the
// registry, and the window is built last and left hidden.
LinuxHost::LinuxHost(const HostConfig& config, std::span<const std::uint8_t> icon)
    : config_(config), iconBytes_(icon) {
  dataFolder_ = fs::path(g_get_user_data_dir()) / config_.identifier;
  // The page's stores keep to a folder of their own, apart from the host's files (tray icons,
  // updates), so no store name can collide with one of those. Earlier hosts kept them beside
  // those files.
  for (const std::string& failure :
       moveStoresFromOldFolder(dataFolder_, dataFolder_ / "stores", files_)) {
    // Migration failures are only reported; startup continues with whatever the new folder holds.
    std::fprintf(stderr, "%s\n", failure.c_str());
  }
  stores_ = std::make_unique<StoreRegistry>(dataFolder_ / "stores", files_);
  registerServices();
  createWindow();
}

// Each handle is released only if startup got far enough to create it.
LinuxHost::~LinuxHost() {
  if (indicatorWatch_ != 0) g_bus_unwatch_name(indicatorWatch_);
  if (statusIcon_ != nullptr) g_object_unref(statusIcon_);
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
  if (icon_ != nullptr) g_object_unref(icon_);
  if (trayIcon_ != nullptr) g_object_unref(trayIcon_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// Host services in their fixed order, then the program's own commands.
void LinuxHost::registerServices() {
  // Events from any service reach the page through emitToPage, as a script evaluated in the view.
  const EmitEvent emit = [this](const std::string& event, const json& payload) {
    emitToPage(event, payload);
  };
  registerProcessCommands(dispatcher_, *this, *this);
  registerDialogCommands(dispatcher_, *this, pickedFiles_, config_.productName);
  registerNotificationCommands(dispatcher_, notifier_, *this, config_.productName, emit);
  registerStoreCommands(dispatcher_, *stores_);
  // Downloads go through fetchOverHttp with the fixed timeout. Fetched packages are kept in the
  // data folder's updates folder, named from the prefix and suffix given here.
  registerUpdaterCommands(
      dispatcher_,
      UpdaterConfig{config_.updateEndpoint, config_.updatePublicKey, config_.version,
                    "linux-x86_64"},
      [](const std::string& url, std::size_t maxBytes) {
        return fetchOverHttp(url, maxBytes, kDownloadTimeoutSeconds);
      },
      UpdatePackageFile{dataFolder_ / "updates", "quillmart_", "_amd64.deb"}, files_, *this, *this);
  registerWindowCommands(dispatcher_, *this);
  registerEventCommands(dispatcher_, emit);
  registerResourceCommands(dispatcher_, resources_, pickedFiles_, decodeImage);
  registerTrayCommands(dispatcher_, resources_, *this, *this, emit);
  registerAppCommands(dispatcher_, config_);
  registerPathCommands(dispatcher_);
  registerPrinterCommands(dispatcher_, std::make_shared<CupsSpooler>());
}

// The view is created with this context and content manager, so the scheme handler and the
// injected bridge apply to it. The window is built here but not shown.
void LinuxHost::createWindow() {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        // The host pointer is user data with no destroy notify, so the host must outlive any
        // request the context serves.
        static_cast<LinuxHost*>(self)->serveAppRequest(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script posts each call as text to the qmHost handler. It runs at document start in
  // the top frame only, ahead of the page's own scripts.
  const std::string script = bridgeScript(
      "(text) => window.webkit.messageHandlers.qmHost.postMessage(text)", bridgeSecret_);
  WebKitUserScript* userScript =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, userScript);
  webkit_user_script_unref(userScript);
  g_signal_connect(
      content, "script-message-received::qmHost",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        static_cast<LinuxHost*>(self)->onScriptMessage(result);
      }),
      this);
  // Without this handler the page could not reach the host, so startup fails here.
  if (!webkit_user_content_manager_register_script_message_handler(content, kMessageHandler)) {
    throw std::runtime_error("the page bridge cannot be registered");
  }
  // Only with tracing on do two probe scripts report the first render and screen data back, each
  // through its own handler.
  if (tracing()) {
    WebKitUserScript* probe =
        webkit_user_script_new(kFirstRenderProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    g_signal_connect(content, "script-message-received::qmTrace",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                       trace("first render");
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kTraceHandler);

    WebKitUserScript* screens =
        webkit_user_script_new(kScreenProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, screens);
    webkit_user_script_unref(screens);
    g_signal_connect(
        content, "script-message-received::qmScreen",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
          JSCValue* value = webkit_javascript_result_get_js_value(result);
          gchar* seen = jsc_value_to_string(value);
          trace(std::string("screen ") + seen);
          g_free(seen);
        }),
        nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kScreenHandler);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager, so this local one is dropped.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Developer extras are what toggleDeveloperTools opens.
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Matches the window's CSS background set below.
  const GdkRGBA blue{30 / 255.0, 79 / 255.0, 184 / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &blue);

  // Only the app origin is shown in the window; anything else (a dropped file, a stray link)
  // is not navigated to.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     // Other kinds of decision, such as responses and new-window requests, keep
                     // WebKit's default handling.
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* action = webkit_navigation_policy_decision_get_navigation_action(
                         WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     const char* uri =
                         webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     // Returning FALSE leaves the navigation to WebKit's default. Returning TRUE
                     // after ignore marks the decision as handled.
                     if (uri != nullptr && g_str_has_prefix(uri, "app://localhost")) return FALSE;
                     trace(std::string("navigation refused ") + (uri ? uri : ""));
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) {
                       trace(std::string("load-started ") + webkit_web_view_get_uri(view));
                     }
                   }),
                   nullptr);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, "main");
  gtk_window_set_role(GTK_WINDOW(window_), "main");
  gtk_window_set_title(GTK_WINDOW(window_), config_.productName.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 1440, 900);
  // Together with the hint below, this keeps the window from being shrunk below 1024 by 640.
  GdkGeometry minimum{};
  minimum.min_width = 1024;
  minimum.min_height = 640;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window_), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(window_), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #1E4FB8; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // Closing hides: the program lives on in the tray.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget* window, GdkEvent*, gpointer) -> gboolean {
                     // Returning TRUE stops the default handler, so closing never destroys the
                     // window or view; it only hides them.
                     gtk_widget_hide(window);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window_, "show",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { trace("window shown"); }), nullptr);
  g_signal_connect(window_, "hide",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { trace("window hidden"); }), nullptr);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));  // the window itself stays hidden until shown
  const std::string start = std::string(kOrigin) + "/" + config_.entryDocument;
  webkit_web_view_load_uri(view_, start.c_str());
}

// Answers each request on the app scheme from the configured assets, with status 200 and the
// asset's content type. Any exception from the assets turns into a failed load instead.
void LinuxHost::serveAppRequest(WebKitURISchemeRequest* request) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // app://localhost/<path>: everything after the authority is the request path.
  std::string path = "/";
  const auto authority = uri.find("://");
  if (authority != std::string::npos) {
    const auto slash = uri.find('/', authority + 3);
    if (slash != std::string::npos) path = uri.substr(slash);
  }
  try {
    AssetResponse answer = config_.assets->respond(path);
    const gsize size = answer.body.size();
    // The body is moved to the heap and handed to GBytes, whose free function deletes it. This way
    // the bytes are not copied and stay alive for as long as the stream is read.
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it needs of the response, so the local references are dropped.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  } catch (const std::exception& error) {
    GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, error.what());
    webkit_uri_scheme_request_finish_error(request, failure);
    g_error_free(failure);
  }
}

void LinuxHost::onScriptMessage(WebKitJavascriptResult* result) {
  // Calls are accepted only from the app origin's own page.
  const char* pageUri = webkit_web_view_get_uri(view_);
  if (pageUri == nullptr || !g_str_has_prefix(pageUri, "app://localhost/")) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Anything but a string, such as an object posted directly, is dropped unread.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // Only the script injected into the main frame knows the secret; a message from any other
  // frame (which WebKit delivers to the same handler) is dropped.
  std::optional<BridgeCall> call = parseBridgeCall(text, bridgeSecret_);
  g_free(text);
  if (!call) {
    trace("bridge message dropped");
    return;
  }
  // The call is shared so that the reply callback, which may run after this method returns, still
  // has it.
  auto shared = std::make_shared<BridgeCall>(std::move(*call));
  dispatcher_.dispatch(shared->command, shared->args, [this, shared](CallResult answer) {
    // dump with replace keeps invalid UTF-8 in a value from throwing while the trace line is
    // built.
    trace("call " + shared->command + " -> " + (answer.ok ? "ok " : "error ") +
          answer.value.dump(-1, ' ', false, json::error_handler_t::replace));
    // The result goes back to the page by evaluating the settle script in the view.
    evaluate(settleScript(*shared, answer));
  });
}

void LinuxHost::evaluate(const std::string& script) {
  // No callback is given, so errors in the evaluated script are not seen here.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Called by run before the loop starts. createTray throws if the default icon cannot be decoded,
// and the exception escapes run.
void LinuxHost::setup() {
  // The main window: the only web-view window this host holds.
  if (window_ != nullptr) startWatchdog();
  createTray();
}

// The sleep happens on a detached thread so the loop is not blocked; the check itself is then
// posted back to the loop.
void LinuxHost::startWatchdog() {
  std::thread([this] {
    std::this_thread::sleep_for(std::chrono::seconds(kWatchdogSeconds));
    // The window is touched only on the event loop.
    onMainThread([this] {
      const bool visible = window_ != nullptr && gtk_widget_get_visible(window_);
      trace(std::string("watchdog visible=") + (visible ? "1" : "0"));
      // If the window is already visible, for example because the page showed it in time, nothing
      // is done; otherwise the window is shown and raised.
      if (visible || window_ == nullptr) return;
      gtk_widget_show(window_);
      gtk_window_present(GTK_WINDOW(window_));
    });
  }).detach();
}

// Builds the program menu first so trayMenu_ is never null. Then it decodes the default icon,
// creates the legacy status icon, and starts a timer that tries the indicator protocol if no tray
// embeds that icon.
void LinuxHost::createTray() {
  programTrayMenu_ = gtk_menu_new();
  trayMenu_ = programTrayMenu_;
  struct Item {
    const char* id;
    const char* text;
  };
  for (const Item item : {Item{"open", "Open Quillmart"}, Item{"quit", "Quit"}}) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text);
    // The id is a string literal stored as object data, so it lives as long as the item. The
    // activate handler reads it back to tell the two entries apart.
    g_object_set_data(G_OBJECT(entry), "qm-id", const_cast<char*>(item.id));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer self) {
                       const std::string id =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "qm-id"));
                       auto* host = static_cast<LinuxHost*>(self);
                       trace("tray menu " + id);
                       if (id == "open") host->showMainWindow();
                       if (id == "quit") host->endLoop(0);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(programTrayMenu_), entry);
  }
  gtk_widget_show_all(programTrayMenu_);

  // An empty or undecodable default icon is fatal.
  if (iconBytes_.empty()) throw std::runtime_error("default window icon");
  GInputStream* stream =
      g_memory_input_stream_new_from_data(iconBytes_.data(), iconBytes_.size(), nullptr);
  icon_ = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (icon_ == nullptr) throw std::runtime_error("default window icon");
  gtk_window_set_icon(GTK_WINDOW(window_), icon_);

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  statusIcon_ = gtk_status_icon_new_from_pixbuf(icon_);
  gtk_status_icon_set_tooltip_text(statusIcon_, config_.productName.c_str());
  gtk_status_icon_set_title(statusIcon_, config_.productName.c_str());
  gtk_status_icon_set_name(statusIcon_, "main");
  // The menu opens on a right-click only; a left-click shows the window on release.
  g_signal_connect(statusIcon_, "popup-menu",
                   G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer self) {
                     auto* host = static_cast<LinuxHost*>(self);
                     trace("tray popup");
                     // trayMenu_ is read when the menu pops up, so a menu the page set later is
                     // the one shown.
                     gtk_menu_popup_at_pointer(GTK_MENU(host->trayMenu_), nullptr);
                   }),
                   this);
  g_signal_connect(
      statusIcon_, "button-release-event",
      G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        // Only a primary-button release opens the window; anything else falls through to GTK.
        if (event->button != 1 || event->type != GDK_BUTTON_RELEASE) return FALSE;
        trace("tray left-click");
        static_cast<LinuxHost*>(self)->showMainWindow();
        return TRUE;
      }),
      this);
  gtk_status_icon_set_visible(statusIcon_, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS

  // Where no legacy tray embeds the icon, the indicator protocol takes over.
  g_timeout_add(
      kTrayEmbedGraceMs,
      [](gpointer self) -> gboolean {
        // Runs once, after the grace period.
        static_cast<LinuxHost*>(self)->fallBackToAppIndicator();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Does nothing if the legacy icon was embedded within the grace period. Otherwise it watches the
// session bus for the registry name and calls showAppIndicator whenever that name appears; the
// guards there keep a repeat from making a second indicator.
void LinuxHost::fallBackToAppIndicator() {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_ == nullptr || gtk_status_icon_is_embedded(statusIcon_)) {
    trace("tray embedded");
    return;
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The indicator is shown by the registry of the indicator protocol on the session bus, once
  // there is one. Without a registry the indicator library falls back to a tray icon of its own,
  // and with no tray at all that path crashed the program inside the library; the legacy icon
  // stays, to embed if a tray comes.
  trace("tray waiting for an indicator registry");
  // The watch id is kept so the destructor can end the watch.
  indicatorWatch_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<LinuxHost*>(self)->showAppIndicator();
      },
      nullptr, this, nullptr);
}

void LinuxHost::showAppIndicator() {
  // Skipped when an indicator already exists, since the name can appear again, or when a tray
  // embedded the legacy icon in the meantime.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (indicator_ != nullptr || gtk_status_icon_is_embedded(statusIcon_)) return;
  G_GNUC_END_IGNORE_DEPRECATIONS
  // The indicator takes its icon from a file.
  const fs::path iconFile = dataFolder_ / "tray-icon.png";
  std::error_code ignored;
  // A failure here is ignored. The save below then fails, no indicator is made, and only the
  // legacy icon remains.
  fs::create_directories(dataFolder_, ignored);
  if (!gdk_pixbuf_save(icon_, iconFile.c_str(), "png", nullptr, nullptr)) return;
  // The icon name tray-icon is looked up in the data folder, which holds the file just saved.
  indicator_ = app_indicator_new_with_path(
      "main", "tray-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dataFolder_.c_str());
  app_indicator_set_title(indicator_, config_.productName.c_str());
  // The indicator shares the current tray menu, so useTrayMenu keeps it in step when the menu
  // changes.
  app_indicator_set_menu(indicator_, GTK_MENU(trayMenu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  trace("tray appindicator");
}

// Used by the tray. Unlike show, which only maps the window, it also restores the window from
// minimized and raises it.
void LinuxHost::showMainWindow() {
  if (window_ == nullptr) return;
  gtk_widget_show(window_);
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
}

// Before run has started the loop there is nothing to quit, so the process exits with the code at
// once. Otherwise run returns the code once the loop stops.
void LinuxHost::endLoop(int code) {
  exitCode_ = code;
  if (loop_ != nullptr && g_main_loop_is_running(loop_)) {
    g_main_loop_quit(loop_);
  } else {
    std::exit(code);
  }
}

int LinuxHost::run() {
  setup();
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  return exitCode_;
}

GdkWindowState LinuxHost::windowState() const {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  return gdkWindow != nullptr ? gdk_window_get_state(gdkWindow) : GdkWindowState(0);
}

void LinuxHost::show() { gtk_widget_show(window_); }

void LinuxHost::hide() { gtk_widget_hide(window_); }

void LinuxHost::focus() { gtk_window_present(GTK_WINDOW(window_)); }

void LinuxHost::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }

void LinuxHost::toggleMaximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

std::string LinuxHost::title() const { return gtk_window_get_title(GTK_WINDOW(window_)); }

// Reports the prefer-dark flag from GTK's default settings.
bool LinuxHost::prefersDarkTheme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Minimized, fullscreen and always-on-top come from GDK state bits, which all read as off while
// the window is unrealized.
bool LinuxHost::state(WindowState which) const {
  GtkWindow* window = GTK_WINDOW(window_);
  switch (which) {
    case WindowState::kVisible:
      return gtk_widget_get_visible(window_);
    case WindowState::kFocused:
      return gtk_window_is_active(window);
    case WindowState::kMinimized:
      return (windowState() & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowState::kMaximized:
      return gtk_window_is_maximized(window);
    case WindowState::kFullscreen:
      return (windowState() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case WindowState::kAlwaysOnTop:
      return (windowState() & GDK_WINDOW_STATE_ABOVE) != 0;
    case WindowState::kDecorated:
      return gtk_window_get_decorated(window);
    // Maximizing is reported as allowed exactly when resizing is, and minimizing is always
    // reported as possible.
    case WindowState::kResizable:
    case WindowState::kMaximizable:
      return gtk_window_get_resizable(window);
    case WindowState::kMinimizable:
      return true;
    case WindowState::kClosable:
      return gtk_window_get_deletable(window);
    case WindowState::kEnabled:
      return gtk_widget_is_sensitive(window_);
  }
  // Reached only for a value outside the enumeration.
  return false;
}

int LinuxHost::scaleFactor() const { return gtk_widget_get_scale_factor(window_); }

// Results are in device pixels, GTK's logical size times the scale factor, so a 1440 by 900 window
// at scale 2 gives 2880 by 1800. The outer size includes the frame only once the window is
// realized; before that, the inner size is used.
PixelSize LinuxHost::size(bool outer) const {
  const int scale = scaleFactor();
  int width = 0;
  int height = 0;
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (outer && gdkWindow != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdkWindow, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  }
  return {width * scale, height * scale};
}

// Follows the same rules as size: the frame origin when outer and realized, else GTK's window
// position, then multiplied by the scale factor.
PixelPoint LinuxHost::position(bool outer) const {
  const int scale = scaleFactor();
  int x = 0;
  int y = 0;
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (outer && gdkWindow != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdkWindow, &frame);
    x = frame.x;
    y = frame.y;
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  return {x * scale, y * scale};
}

// Unlike the window geometry above, the pointer position is returned as GDK reports it, without
// multiplying by the scale factor.
PixelPoint LinuxHost::cursorPosition() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  PixelPoint point;
  gdk_device_get_position(pointer, nullptr, &point.x, &point.y);
  return point;
}

namespace {

// Converts a monitor's logical geometry to device pixels using that monitor's own scale factor. A
// monitor without a model name gets an empty name, and a null monitor gives no value.
std::optional<MonitorInfo> monitorInfo(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorInfo{model ? model : "",
                     {area.x * scale, area.y * scale},
                     {area.width * scale, area.height * scale},
                     scale};
}

}  // namespace

// Gives no value until the window is realized.
std::optional<MonitorInfo> LinuxHost::currentMonitor() const {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow == nullptr) return std::nullopt;
  return monitorInfo(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdkWindow));
}

std::optional<MonitorInfo> LinuxHost::primaryMonitor() const {
  return monitorInfo(gdk_display_get_primary_monitor(gdk_display_get_default()));
}

// Monitors GDK does not return are left out, so the list can be shorter than the count.
std::vector<MonitorInfo> LinuxHost::monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<MonitorInfo> all;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    if (auto monitor = monitorInfo(gdk_display_get_monitor(display, i))) all.push_back(*monitor);
  }
  return all;
}

std::optional<MonitorInfo> LinuxHost::monitorAt(PixelPoint point) const {
  return monitorInfo(gdk_display_get_monitor_at_point(gdk_display_get_default(), point.x, point.y));
}

// The view's allocated area, multiplied by the scale factor like size.
PixelSize LinuxHost::webViewSize() const {
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(view_), &area);
  const int scale = scaleFactor();
  return {area.width * scale, area.height * scale};
}

void LinuxHost::toggleDeveloperTools() {
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // The inspector is open when it has a web view of its own, so it is closed; otherwise it is
  // shown.
  if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

// Only the legacy icon takes a tooltip; the indicator is left unchanged.
void LinuxHost::setTooltip(const std::string& text) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_ != nullptr) gtk_status_icon_set_tooltip_text(statusIcon_, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void LinuxHost::setTitle(const std::string& text) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_ != nullptr) gtk_status_icon_set_title(statusIcon_, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (indicator_ != nullptr) app_indicator_set_title(indicator_, text.c_str());
}

void LinuxHost::setVisible(bool visible) {
  // While the indicator is shown, visibility is its active or passive status, and the legacy icon
  // is left alone.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_ != nullptr && indicator_ == nullptr) {
    gtk_status_icon_set_visible(statusIcon_, visible);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (indicator_ != nullptr) {
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }
}

// A null picture returns the tray to the default icon. The previous page picture is released only
// after the new one is made, and trayIcon_ keeps the new one alive while it is shown.
void LinuxHost::setIcon(const Image* picture) {
  GdkPixbuf* shown = picture != nullptr ? pixbufFrom(*picture) : nullptr;
  if (trayIcon_ != nullptr) g_object_unref(trayIcon_);
  trayIcon_ = shown;
  setTrayIcon(shown != nullptr ? shown : icon_);
}

// Builds a new menu on each call; useTrayMenu destroys the page menu it replaces.
void LinuxHost::showMenu(const std::vector<MenuItem>& items, MenuChoice chosen) {
  useTrayMenu(buildMenu(items, chosen));
}

void LinuxHost::showProgramMenu() { useTrayMenu(programTrayMenu_); }

// Recursive: an item with children gets a submenu built the same way, sharing the callback. A leaf
// gets its own heap Choice with a copy of the callback and its id, which is deleted together with
// the signal closure when the item is destroyed.
GtkWidget* LinuxHost::buildMenu(const std::vector<MenuItem>& items, const MenuChoice& chosen) {
  struct Choice {
    MenuChoice chosen;
    std::string itemId;
  };
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : items) {
    if (item.separator) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    if (!item.items.empty()) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), buildMenu(item.items, chosen));
    } else {
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            const auto* choice = static_cast<Choice*>(data);
            trace("menu item " + choice->itemId);
            choice->chosen(choice->itemId);
          }),
          new Choice{chosen, item.id},
          [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); }, GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The program menu is kept for reuse and never destroyed here, and setting the same menu again
// leaves it in place.
void LinuxHost::useTrayMenu(GtkWidget* menu) {
  GtkWidget* previous = trayMenu_;
  trayMenu_ = menu;
  if (indicator_ != nullptr) app_indicator_set_menu(indicator_, GTK_MENU(trayMenu_));
  if (previous != nullptr && previous != programTrayMenu_ && previous != menu) {
    gtk_widget_destroy(previous);
  }
}

void LinuxHost::setTrayIcon(GdkPixbuf* picture) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (statusIcon_ != nullptr) gtk_status_icon_set_from_pixbuf(statusIcon_, picture);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (indicator_ != nullptr) {
    // The indicator reads icons from files and caches them by name: a change takes the other
    // of two names, so the new picture is read and no more than two files are kept.
    const std::string name = "tray-icon-" + std::to_string(++trayIconFiles_ % 2);
    // If the save fails, the indicator keeps its previous icon while the legacy icon has already
    // changed.
    if (gdk_pixbuf_save(picture, (dataFolder_ / (name + ".png")).c_str(), "png", nullptr,
                        nullptr)) {
      app_indicator_set_icon_full(indicator_, name.c_str(), config_.productName.c_str());
    }
  }
}

// Opens a page-built menu at the pointer, attached to the main window, and destroys the menu after
// it closes.
void LinuxHost::popUp(const std::vector<MenuItem>& items, MenuChoice chosen) {
  GtkWidget* popup = buildMenu(items, chosen);
  gtk_menu_attach_to_widget(GTK_MENU(popup), window_, nullptr);
  // A chosen item is activated after the menu closes: destroy it once that is done.
  g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer menu) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(menu));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  // Called from the page, not from a click: the menu opens at the pointer's place on the
  // screen, with a stand-in click so GTK knows which pointer to grab.
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkWindow* root = gdk_get_default_root_window();
  GdkRectangle at{0, 0, 1, 1};
  gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // A reference is taken because freeing the event below releases the event's window.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(popup), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
}

// The dialog is modal to the main window and has only an OK button. closed receives true for OK
// and false for any other response, such as closing the dialog.
void LinuxHost::showMessage(const MessageDialogRequest& request,
                            std::function<void(bool confirmed)> closed) {
  const GtkMessageType type = request.kind == MessageDialogRequest::Kind::kError ? GTK_MESSAGE_ERROR
                              : request.kind == MessageDialogRequest::Kind::kWarning
                                  ? GTK_MESSAGE_WARNING
                                  : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_OK, "%s", request.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  using Closed = std::function<void(bool)>;
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
                     // Taking ownership here deletes the callback after this single response. The
                     // dialog is destroyed before the callback runs.
                     std::unique_ptr<Closed> closed(static_cast<Closed*>(data));
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                     (*closed)(response == GTK_RESPONSE_OK);
                   }),
                   new Closed(std::move(closed)));
  gtk_widget_show(dialog);
}

// The action is picked as save first, then folder selection, then open, so a save request with
// directory set is still a save.
void LinuxHost::chooseFiles(const FileDialogRequest& request,
                            std::function<void(std::vector<std::string> paths)> closed) {
  const bool save = request.purpose == FileDialogRequest::Purpose::kSave;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), GTK_WINDOW(window_),
      save                ? GTK_FILE_CHOOSER_ACTION_SAVE
      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                          : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(files, request.multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  // For a save, a bare name like report.pdf only fills the name field. An existing folder becomes
  // the starting folder, and any other path is preselected as the file.
  if (const auto& path = request.defaultPath) {
    if (save && !fs::path(*path).has_parent_path()) {
      gtk_file_chooser_set_current_name(files, path->c_str());
    } else if (fs::is_directory(*path)) {
      gtk_file_chooser_set_current_folder(files, path->c_str());
    } else {
      gtk_file_chooser_set_filename(files, path->c_str());
    }
  }
  for (const FileFilter& filter : request.filters) {
    GtkFileFilter* fileFilter = gtk_file_filter_new();
    gtk_file_filter_set_name(fileFilter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // An extension given as pdf becomes the pattern *.pdf.
      gtk_file_filter_add_pattern(fileFilter, ("*." + extension).c_str());
    }
    gtk_file_chooser_add_filter(files, fileFilter);
  }
  using Closed = std::function<void(std::vector<std::string>)>;
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<Closed> closed(static_cast<Closed*>(data));
                     std::vector<std::string> paths;
                     // Cancelling or closing the chooser gives an empty list.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* item = names; item != nullptr; item = item->next) {
                         paths.emplace_back(static_cast<const char*>(item->data));
                       }
                       g_slist_free_full(names, g_free);
                     }
                     // The chooser's only reference is dropped here, after its one response.
                     g_object_unref(dialog);
                     (*closed)(std::move(paths));
                   }),
                   new Closed(std::move(closed)));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void LinuxHost::emitToPage(const std::string& event, const json& payload) {
  trace("event " + event);
  evaluate(eventScript(event, payload));
}

// Tasks from any thread run on the loop through onMainThread.
void LinuxHost::post(std::function<void()> task) { onMainThread(std::move(task)); }

// Negative delays become 0, and delays longer than a guint can hold are cut to its maximum. The
// GLib source id serves as the timer id, and the task box is deleted when the source is removed,
// whether it ran or was cancelled.
EventLoop::TimerId LinuxHost::runAfter(std::chrono::milliseconds delay,
                                       std::function<void()> task) {
  // GLib counts milliseconds in a guint.
  const auto milliseconds = static_cast<guint>(
      std::clamp<std::int64_t>(delay.count(), 0, std::numeric_limits<guint>::max()));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, milliseconds,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void LinuxHost::cancel(TimerId timer) {
  // A timer that ran is gone from the context: removing it again would be a GLib error.
  const auto id = static_cast<guint>(timer);
  // Id 0 is never a GLib source, so it is ignored.
  if (id != 0 && g_main_context_find_source_by_id(nullptr, id) != nullptr) g_source_remove(id);
}

void LinuxHost::quit(int code) {
  // The call that asked for it answers first; the loop ends once that has run.
  onMainThread([this, code] { endLoop(code); });
}

// Starts the running executable again, found through /proc, with no arguments. This process keeps
// running.
void LinuxHost::startNewCopy() {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  if (self == nullptr) throw CommandError("The program cannot find itself to restart.");
  gchar* argv[] = {self, nullptr};
  GError* error = nullptr;
  const bool started =
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error);
  g_free(self);
  // error is set whenever spawning fails, so its message is read before it is freed.
  if (!started) {
    const std::string message = error->message;
    g_error_free(error);
    throw CommandError("The program could not restart: " + message);
  }
}

// The address goes to the default handler for its scheme. A failure becomes a CommandError
// carrying GLib's message.
void LinuxHost::openAddress(const std::string& address) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw CommandError("Could not open " + address + ": " + message);
  }
}

void LinuxHost::openFile(const fs::path& file) {
  // The folder comes from the environment: its name may need escaping in an address.
  GError* error = nullptr;
  // The conversion needs an absolute path. If it fails, error is set and the launch is skipped.
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
  const bool opened = uri != nullptr && g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!opened) {
    // error can be null if launching failed without setting it, hence the fallback message.
    const std::string message = error != nullptr ? error->message : "no program opens it";
    if (error != nullptr) g_error_free(error);
    throw CommandError(message);
  }
}

}  // namespace

// gtk_init_check may strip GTK's own options from these local copies of argc and argv, and with no
// display the host is never built. The host lives on this stack frame until run returns.
int runLinuxHost(const HostConfig& config, std::span<const std::uint8_t> defaultIcon, int argc,
                 char** argv) {
  if (!gtk_init_check(&argc, &argv)) throw std::runtime_error("no display to open a window on");
  LinuxHost host(config, defaultIcon);
  return host.run();
}

}  // namespace qm
