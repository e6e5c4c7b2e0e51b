/*
 * Hosts the embedded page in a GTK window and carries traffic both ways between it and native
 * code. create() wires the callbacks to one shared Native, which must outlive the widgets. A page
 * call travels from the injected script through receive_call() to the invoke handler, and its
 * answer returns to the GTK thread before it settles the promise. Native events go the opposite
 * way through emit(), which queues scripts until the page has loaded. Work that touches the page
 * or the loop passes through on_gtk_thread(), while the window flags sit under a mutex so that
 * window_flags() can answer without the loop.
 */
#include "platform/webview/web_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <thread>

#include "domain/json/text_writer.h"
#include "domain/json/value.h"
#include "platform/protection/random_uuid.h"

namespace vurn::platform::webview {

namespace json = domain::json;

namespace {

// The same name stands in the signal detail that create() connects and in the messageHandlers
// lookup of bridge_script(), so all three must change together.
constexpr const char* kHandlerName = "vurn";

// Installed in the top frame before any page script: window.vurn.invoke
// posts the call with this shell's token, which no other frame learns.
std::string bridge_script(const std::string& token) {
  // Written as a JSON string, the token is also a JavaScript literal with its quotes, ready to be
  // pasted into the script.
  std::string quoted;
  json::write_string(quoted, token);
  // The token stays inside the closure, so the page gets invoke but no property that shows the
  // token. A call without arguments, such as invoke("ping"), posts args as the text {}.
  return "(function () {\n"
         "  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vurn;\n"
         "  if (!channel || window.top !== window) return;\n"
         "  const token = " + quoted + ";\n"
         "  const post = channel.postMessage.bind(channel);\n"
         "  const invoke = (name, args) => post({ token: token, name: String(name),\n"
         "                                        args: JSON.stringify(args === undefined ? {} : args) });\n"
         "  Object.defineProperty(window, \"vurn\", { value: Object.freeze({ invoke: invoke }),\n"
         "                                          writable: false, configurable: false });\n"
         "})();\n";
}

bool is_front_end_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  return text.starts_with(std::string(kOrigin) + "/");
}

}  // namespace

// State shared by the GTK callbacks and the public methods. The widgets, page_loaded and the
// script queue belong to the GTK thread; running and status are atomic because quit() may be
// called elsewhere. The label does not change after create(), so window_flags() can compare it
// from another thread.
struct WebShell::Native {
  WindowConfig config;
  AssetLookup assets;
  std::string csp;
  Handlers handlers;
  std::string token;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::thread::id gtk_thread;
  std::atomic<bool> running{false};
  std::atomic<int> status{0};
  // Page events wait here (on the GTK thread) until the page has loaded,
  // so that its own script hears the first of them.
  bool page_loaded = false;
  std::vector<std::string> queued_scripts;

  // Guards window_alive and flags. It is not recursive, so no handler may be called while it is
  // held: one that asks for window_flags() would lock it a second time.
  mutable std::mutex flags_mutex;
  bool window_alive = false;
  WindowFlags flags;

  void set_flags(bool visible, bool focused, bool minimized) {
    std::lock_guard lock(flags_mutex);
    flags = {visible, focused, minimized};
  }
  void refresh_flags() {
    if (!window) return;
    GdkWindow* gdk = gtk_widget_get_window(window);
    // A window that is not realized has no GdkWindow; it counts as minimized and, being unmapped,
    // as not visible. Between create() and show() the flags therefore read visible false, focused
    // false, minimized true.
    const bool minimized = gdk ? (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0 : true;
    const bool visible = gtk_widget_get_mapped(window) && !(gdk && !gdk_window_is_viewable(gdk));
    set_flags(visible, gtk_window_is_active(GTK_WINDOW(window)), minimized);
  }
  void window_event(WindowEvent::Kind kind) {
    if (handlers.window_event) handlers.window_event(WindowEvent{kind, config.label});
  }
};

namespace {

using Native = WebShell::Native;

template <class F>
void on_gtk_thread(F task) {
  // A GLib callback carries one pointer, so the task moves to the heap, and the destroy notifier
  // deletes it when the source is removed after its single run. The task is deferred even when the
  // caller is already on the GTK thread. Tasks share one priority and so run in the order they
  // were added, which keeps emitted events in sequence.
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* native = static_cast<Native*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<Asset> asset;
  if (is_front_end_uri(uri) && path && path[0] == '/') asset = native->assets(std::string_view(path + 1));
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream reads the asset's bytes in place and is given no free function, so the memory
  // behind the span must outlive the request.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                              static_cast<gssize>(asset->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  // A string_view need not end in a zero byte, which the C functions below rely on.
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", native->csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // The response takes over the headers here, so they are not released below as the response and
  // the stream are.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Nothing leaves the embedded front end: other addresses, new windows and
// downloads are refused; frames may hold only the front end or a blank page.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE means that the decision was made here; FALSE leaves it to WebKit, which lets
  // the load go on.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (is_front_end_uri(uri)) return FALSE;
    const std::string_view text = uri ? uri : "";
    if (text == "about:blank" || text == "about:srcdoc") return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Reads one text property of the posted message. A value that is not a string counts as absent,
// because jsc_value_to_string() would turn the number 5 into the text "5". The present flag tells
// an empty string from a missing one.
std::string read_member(JSCValue* message, const char* name, bool* present) {
  *present = false;
  if (!jsc_value_is_object(message) || !jsc_value_object_has_property(message, name)) return {};
  JSCValue* member = jsc_value_object_get_property(message, name);
  std::string text;
  if (jsc_value_is_string(member)) {
    char* raw = jsc_value_to_string(member);
    text = raw ? raw : "";
    g_free(raw);
    *present = true;
  }
  g_object_unref(member);
  return text;
}

// A call of the command channel: only from the top frame of the embedded
// front end, which alone holds the token.
gboolean receive_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* native = static_cast<Native*>(data);
  bool has_token = false;
  bool has_name = false;
  bool has_args = false;
  const std::string token = read_member(message, "token", &has_token);
  const std::string name = read_member(message, "name", &has_name);
  std::string arguments = read_member(message, "args", &has_args);
  // Both must hold: the token ties the call to the bridge script, and the address shows that the
  // view is still on the front end.
  if (!has_token || token != native->token || !is_front_end_uri(webkit_web_view_get_uri(native->view))) {
    webkit_script_message_reply_return_error_message(reply, "Command channel refused: not the embedded page");
    return TRUE;
  }
  if (!has_name) {
    webkit_script_message_reply_return_error_message(reply, "Command name missing");
    return TRUE;
  }
  // The bridge normally sends a string, but JSON.stringify() gives undefined for a function, for
  // example; the handler then gets an empty object.
  if (!has_args) arguments = "{}";
  JSCContext* context = jsc_value_get_context(message);
  // The handler may answer long after this signal has returned, so the context, which is only
  // borrowed from the message, and the reply each get a reference here.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  struct Pending {
    JSCContext* context;
    WebKitScriptMessageReply* reply;
  };
  // The copies of answer share this object, and its deleter drops both references when the last
  // copy is gone, be it after the queued reply has run or because no answer was given.
  auto pending = std::shared_ptr<Pending>(new Pending{context, reply}, [](Pending* p) {
    g_object_unref(p->context);
    webkit_script_message_reply_unref(p->reply);
    delete p;
  });
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The first call wins and later ones are dropped. The exchange is atomic because answers may
  // come from different threads at once.
  InvokeReply answer = [pending, answered](InvokeAnswer outcome) {
    if (answered->exchange(true)) return;
    on_gtk_thread([pending, outcome = std::move(outcome)] {
      if (!outcome.ok) {
        webkit_script_message_reply_return_error_message(pending->reply, outcome.text.c_str());
        return;
      }
      JSCValue* value = jsc_value_new_from_json(pending->context, outcome.text.c_str());
      // Without a value to hand over, the promise resolves with null instead of staying open.
      if (!value) value = jsc_value_new_null(pending->context);
      webkit_script_message_reply_return_value(pending->reply, value);
      g_object_unref(value);
    });
  };
  // If the handler answers and still returns false, the refusal below has no effect, since
  // answered is already true. With no invoke handler set, the call goes straight to the refusal.
  const bool taken = native->handlers.invoke && native->handlers.invoke(name, std::move(arguments), answer);
  if (!taken) {
    answer(InvokeAnswer{false, native->handlers.not_found_text ? native->handlers.not_found_text(name)
                                                               : "Command " + name + " not found"});
  }
  return TRUE;
}

// Limit on the scripts held while no page is loaded. Once 256 are waiting, emit() drops new ones,
// so the earliest events are the ones kept.
constexpr std::size_t kQueuedScriptBound = 256;

void run_page_script(Native* native, const std::string& script) {
  // on_destroy() clears the view, so a script whose turn comes after the window has gone ends
  // here. No callback is passed to WebKit below, so what a script returns or throws is not
  // reported.
  if (!native->view) return;
  webkit_web_view_evaluate_javascript(native->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // A new load, such as a reload, closes the gate again, and events from then on wait for the new
  // page.
  if (event == WEBKIT_LOAD_STARTED) native->page_loaded = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  native->page_loaded = true;
  std::vector<std::string> queued;
  // The swap empties the shared queue before the scripts run, so each runs once, in the order in
  // which it was queued.
  queued.swap(native->queued_scripts);
  for (const std::string& script : queued) run_page_script(native, script);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  // The flags change before the handler hears of the closing, so it already finds visible and
  // focused false. Minimized keeps its last value, or true if there was none.
  native->set_flags(false, false, native->flags.minimized.value_or(true));
  native->window_event(WindowEvent::Kind::close_requested);
  // FALSE lets GTK go on to destroy the window, which leads to on_destroy(); the handler has no
  // way to hold the closing back.
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  {
    std::lock_guard lock(native->flags_mutex);
    native->window_alive = false;
    native->flags = {false, false, true};
  }
  // By now window_alive is false, so a handler that asks for window_flags() gets nothing. The lock
  // has been given up, as that call takes it again.
  native->window_event(WindowEvent::Kind::destroyed);
  native->window = nullptr;
  native->view = nullptr;
  // gtk_main_quit() is meant for a running loop. When the destructor destroys the window after
  // run() has returned, running is false and the call is skipped.
  if (native->running.load()) gtk_main_quit();
}

// Common end of the state, activity and map signals. The flags are refreshed first so that the
// handler reads the new values; one user action can raise several signals and so several events.
void on_state(GtkWidget*, gpointer data) {
  auto* native = static_cast<Native*>(data);
  native->refresh_flags();
  native->window_event(WindowEvent::Kind::state_changed);
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
  on_state(widget, data);
  return FALSE;
}

void on_active(GObject* object, GParamSpec*, gpointer data) { on_state(GTK_WIDGET(object), data); }

// Connected to both map-event and unmap-event; the difference shows in the refreshed flags, not in
// the event.
gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) {
  on_state(widget, data);
  return FALSE;
}

}  // namespace

Result<std::unique_ptr<WebShell>> WebShell::create(WindowConfig config, AssetLookup assets, std::string csp,
                                                   Handlers handlers) {
  // gtk_init_check() reports a missing display through its result, where gtk_init() would end the
  // program.
  if (!gtk_init_check(nullptr, nullptr)) return fail("No display for the desktop window");
  auto token = random_uuid_v4();
  if (!token) return fail("No random bytes for the command channel");
  // The callbacks get a raw pointer to this object. It stays good when the unique_ptr moves into
  // the WebShell, because only the owner changes, not the address.
  auto native = std::make_unique<Native>();
  native->config = std::move(config);
  native->assets = std::move(assets);
  native->csp = std::move(csp);
  native->handlers = std::move(handlers);
  native->token = std::move(*token);
  native->gtk_thread = std::this_thread::get_id();

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(kScheme).c_str(), serve_asset, native.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  native->content = webkit_user_content_manager_new();
  // The signal is connected before the handler is registered, so that no message can arrive with
  // nobody listening.
  g_signal_connect(native->content, "script-message-with-reply-received::vurn", G_CALLBACK(receive_call),
                   native.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(native->content, kHandlerName, nullptr);
  const std::string bridge = bridge_script(native->token);
  WebKitUserScript* script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(native->content, script);
  webkit_user_script_unref(script);
  // These are added after the bridge script, so window.vurn can already be used when they run.
  for (const std::string& extra : native->config.page_scripts) {
    WebKitUserScript* added = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(native->content, added);
    webkit_user_script_unref(added);
  }

  // Both properties can be set only while the view is being made, so the context and the content
  // manager must be ready by now.
  native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              native->content, nullptr));
  // The view holds its own reference to the context. The reference to the content manager is kept
  // until the destructor.
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(native->view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(native->view, "decide-policy", G_CALLBACK(decide_policy), native.get());
  g_signal_connect(native->view, "load-changed", G_CALLBACK(on_load_changed), native.get());

  native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(native->window), native->config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(native->window), native->config.width, native->config.height);
  GdkGeometry geometry{};
  geometry.min_width = native->config.min_width;
  geometry.min_height = native->config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(native->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The window takes over the view's floating reference, so destroying the window lets go of the
  // view too; that is why on_destroy() clears both pointers.
  gtk_container_add(GTK_CONTAINER(native->window), GTK_WIDGET(native->view));
  g_signal_connect(native->window, "delete-event", G_CALLBACK(on_delete), native.get());
  g_signal_connect(native->window, "destroy", G_CALLBACK(on_destroy), native.get());
  g_signal_connect(native->window, "window-state-event", G_CALLBACK(on_window_state), native.get());
  g_signal_connect(native->window, "notify::is-active", G_CALLBACK(on_active), native.get());
  g_signal_connect(native->window, "map-event", G_CALLBACK(on_map_event), native.get());
  g_signal_connect(native->window, "unmap-event", G_CALLBACK(on_map_event), native.get());
  {
    std::lock_guard lock(native->flags_mutex);
    native->window_alive = true;
  }
  // Fills the flags while the window is still hidden, so window_flags() has values as soon as
  // create() returns.
  native->refresh_flags();
  const std::string start = std::string(kOrigin) + "/" + native->config.start_page;
  webkit_web_view_load_uri(native->view, start.c_str());
  return std::unique_ptr<WebShell>(new WebShell(std::move(native)));
}

WebShell::WebShell(std::unique_ptr<Native> native) : native_(std::move(native)) {}

WebShell::~WebShell() {
  // Destroying the window calls on_destroy() at once, which still uses Native and sends the
  // destroyed event, so this must come before native_ goes. After a close by the user, window is
  // already null.
  if (native_->window) gtk_widget_destroy(native_->window);
  if (native_->content) g_object_unref(native_->content);
}

void WebShell::show() {
  if (!native_->window) return;
  gtk_widget_show_all(native_->window);
  native_->refresh_flags();
}

int WebShell::run() {
  // Set before the loop starts, so that a quit() task queued earlier finds running true on its
  // turn and ends the loop.
  native_->running.store(true);
  gtk_main();
  native_->running.store(false);
  return native_->status.load();
}

void WebShell::quit(int status) {
  // Stored before the task is queued, so the value is in place when the loop ends: quit(3) makes
  // run() return 3. Of several calls, the last store before that counts.
  native_->status.store(status);
  Native* native = native_.get();
  on_gtk_thread([native] {
    if (native->running.load()) gtk_main_quit();
  });
}

void WebShell::post(std::function<void()> task) { on_gtk_thread(std::move(task)); }

void WebShell::emit(std::string name, std::string detail_json) {
  // Only the name is quoted here; the detail goes in unchanged and must be valid JSON. For
  // example, the name tick with the detail {"n":1} becomes new CustomEvent("tick", {detail:
  // {"n":1}}).
  std::string quoted_name;
  json::write_string(quoted_name, name);
  // The detail is compact JSON, which is a JavaScript expression as it is.
  std::string script = "window.dispatchEvent(new CustomEvent(" + quoted_name + ", {detail: " + detail_json + "}));";
  Native* native = native_.get();
  on_gtk_thread([native, script = std::move(script)] {
    if (native->page_loaded) {
      run_page_script(native, script);
    } else if (native->queued_scripts.size() < kQueuedScriptBound) {
      native->queued_scripts.push_back(script);
    }
  });
}

std::optional<WindowFlags> WebShell::window_flags(std::string_view label) const {
  std::lock_guard lock(native_->flags_mutex);
  if (label != native_->config.label || !native_->window_alive) return std::nullopt;
  return native_->flags;
}

Result<void> WebShell::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    if (error) g_error_free(error);
    return fail("No application opens this address");
  }
  return Result<void>();
}

void WebShell::evaluate(std::string body, std::function<void(InvokeAnswer)> done) {
  Native* native = native_.get();
  // The C callback needs a pointer that outlives this call, so the function goes to the heap. One
  // of two paths deletes it: the early return without a page, or the completion callback.
  auto* callback = new std::function<void(InvokeAnswer)>(std::move(done));
  on_gtk_thread([native, body = std::move(body), callback] {
    if (!native->view) {
      (*callback)(InvokeAnswer{false, "No page"});
      delete callback;
      return;
    }
    webkit_web_view_call_async_javascript_function(
        native->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* done = static_cast<std::function<void(InvokeAnswer)>*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          // A null value means that the body threw or could not run, and the error then carries
          // the message.
          if (!value) {
            (*done)(InvokeAnswer{false, error ? error->message : "Script failed"});
            if (error) g_error_free(error);
          } else {
            // JSON has no form for undefined, so a body that returns nothing answers with the text
            // null and still counts as ok.
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            (*done)(InvokeAnswer{true, text ? text : "null"});
            g_free(text);
            g_object_unref(value);
          }
          delete done;
        },
        callback);
  });
}

std::string WebShell::choose_file(const std::string& title) {
  auto error_object = [](std::string_view text) {
    return json::to_text(json::Value(json::Object{{"error", json::Value(text)}}));
  };
  // On the GTK thread, result.get() would block the very loop that has to show the dialog, and
  // without a running loop the task would not get its turn. Both cases answer with an error
  // instead of waiting.
  if (!native_->running.load() || std::this_thread::get_id() == native_->gtk_thread) {
    return error_object("File dialog must run on its own UI thread");
  }
  // Shared because std::function needs a task that can be copied, while a promise can only be
  // moved.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto result = answer->get_future();
  on_gtk_thread([title, answer, error_object] {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                                nullptr, nullptr);
    if (!chooser) {
      answer->set_value(error_object("Could not create file chooser"));
      return;
    }
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
    // This runs a nested loop, so GTK events and other posted tasks go on while the dialog is
    // open; only the calling thread waits.
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    json::Value path;
    if (response == GTK_RESPONSE_ACCEPT) {
      char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
      // A Linux file name may hold bytes that are not UTF-8, which JSON text cannot carry. Such a
      // choice gives an empty path, which differs from the null of a cancel.
      if (chosen && g_utf8_validate(chosen, -1, nullptr)) path = json::Value(std::string(chosen));
      else if (chosen) path = json::Value(std::string());
      g_free(chosen);
    }
    g_object_unref(chooser);
    answer->set_value(json::to_text(json::Value(json::Object{{"path", std::move(path)}})));
  });
  return result.get();
}

}  // namespace vurn::platform::webview
