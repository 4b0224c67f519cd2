/*
 * Runs the application's window: a GTK window around a WebKit view of the built-in pages, with a
 * tray for the primary copy. Pages call in through the injected bridge; on_message checks the
 * load's token and passes the command to the command handler, whose answer returns as JSON text.
 * Events go the other way through emit. GTK and WebKit belong to the main thread, so work from
 * other threads comes through post_to_main. The constructor makes the command handler, set_up
 * builds the rest and starts the first load, and quit shuts down in a fixed order before it ends
 * the main loop.
 */
#include "shell/app_shell.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "app/app_folders.hpp"
#include "app/app_log.hpp"
#include "codec/codec.hpp"
#include "codec/json_text.hpp"
#include "daemon_link/daemon_start.hpp"
#include "media_scheme/page_scheme.hpp"
#include "app/proc_table.hpp"
#include "media_scheme/media_scheme.hpp"
#include "app/shell_context.hpp"
#include "instance/single_instance.hpp"
#include "tray/tray_handover.hpp"
#include "app/updates.hpp"
#include "instance/window_forward.hpp"
#include "instance/window_records.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/user_dirs.hpp"

namespace qm::app_shell {
namespace fs = std::filesystem;
namespace {

/// The bridge: invoke and listen for the pages, each message carrying this
/// load's token, which the app checks and which no frame can read.
constexpr std::string_view kBridgeScript = R"JS((() => {
  const token = "@TOKEN@";
  const handlers = new Map();
  const post = (m) => window.webkit.messageHandlers.qm.postMessage(Object.assign({ token }, m));
  const text = (e) => typeof e === "string" ? e : (e && e.message) || String(e);
  const invoke = (cmd, args) => post({ kind: "invoke", cmd: String(cmd), args: args === undefined ? {} : args })
    .then((t) => JSON.parse(t), (e) => Promise.reject(text(e)));
  const listen = (event, fn) => {
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(fn);
  };
  const painted = (face) => {
    post({ kind: "painted", face: face.face, title: face.title, text: face.text, figures: face.figures });
  };
  Object.defineProperty(window, "QM_BRIDGE", { value: Object.freeze({ invoke, listen, painted }) });
  Object.defineProperty(window, "__qmEvent", { value: (t, event, payload) => {
    if (t !== token) return;
    for (const fn of handlers.get(event) || []) { try { fn(payload); } catch (e) { console.error(e); } }
  } });
})();)JS";

std::string fresh_token() {
  unsigned char bytes[16] = {};
  // getrandom can fail or give fewer bytes than asked; the program stops rather than go on with a
  // token that is not fully random.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) std::abort();
  std::string out;
  // Two digits for each byte, zero padded (10 becomes 0a), so the token has 32 characters and none
  // needs an escape in the bridge script.
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

/// Answers a request of the scheme; the body is handed to the stream, which
/// frees it once WebKit has read it.
void finish(WebKitURISchemeRequest* request, page_scheme::Answer answer) {
  // The string moves to the heap so its bytes are served without a copy; the free function deletes
  // it when the last reference to the GBytes goes.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  // The stream holds its own reference to the bytes, so this one can go; their size was read above
  // while it was still held.
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // Headers given here replace the response's own, its type included.
  soup_message_headers_set_content_type(headers, answer.content_type.c_str(), nullptr);
  // This call takes over the headers, so they are not freed here, unlike the response and the
  // stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/// reviewmedia://localhost/<token>: a film or sound file the review view registered,
/// planned and read on the command pool, answered on the main thread.
void serve_media(WebKitURISchemeRequest* request, gpointer data) {
  auto* commands = static_cast<command_handler::CommandHandler*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(headers, "Range")) range = r;
  // The request must outlive this callback; the reference is given back in the last step on the
  // main thread.
  g_object_ref(request);
  commands->post([request, uri = std::move(uri), range = std::move(range)] {
    auto plan = media_scheme::plan(media_scheme::token_of(uri), range);
    std::string part;
    // A ranged part, at most kMaxRangePart bytes, is read whole here on the pool; a full answer is
    // streamed from the file further down.
    if (plan.status == 206) {
      std::ifstream in(plan.file, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(plan.offset));
      part.resize(plan.length);
      in.read(part.data(), static_cast<std::streamsize>(part.size()));
      // Keeps just the bytes that were read, so a file that became shorter does not send the zeros
      // resize filled in.
      part.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    }
    post_to_main([request, plan = std::move(plan), part = std::move(part)] {
      GInputStream* stream = nullptr;
      gint64 length = static_cast<gint64>(plan.length);
      if (plan.status == 200) {
        GFile* file = g_file_new_for_path(plan.file.c_str());
        stream = G_INPUT_STREAM(g_file_read(file, nullptr, nullptr));
        g_object_unref(file);
      } else if (plan.status == 206) {
        GBytes* bytes = g_bytes_new(part.data(), part.size());
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        length = static_cast<gint64>(part.size());
      }
      // A planned file that can no longer be opened has no stream and becomes 404; 416 has no
      // stream either but keeps its status. Both go out with an empty body.
      const int status = stream || plan.status == 416 ? plan.status : 404;
      if (!stream) {
        stream = g_memory_input_stream_new();
        length = 0;
      }
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      soup_message_headers_append(headers, "Accept-Ranges", "bytes");
      if (!plan.content_range.empty()) soup_message_headers_append(headers, "Content-Range", plan.content_range.c_str());
      // A 404 or 416 goes out without the file's type, as its body is not the file.
      if (status == 200 || status == 206)
        soup_message_headers_set_content_type(headers, plan.content_type.c_str(), nullptr);
      webkit_uri_scheme_response_set_http_headers(response, headers);
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
      g_object_unref(request);
    });
  });
}

/// qm://app/<name>: the built-in pages, nothing else.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  finish(request, page_scheme::answer(webkit_uri_scheme_request_get_uri(request)));
}

// Carries a function through GLib's untyped data pointer: post_to_main allocates it and run_posted
// frees it.
struct Posted {
  std::function<void()> fn;
};

// Takes ownership of the Posted, runs it once and frees it with all it captured. G_SOURCE_REMOVE
// keeps GLib from calling again with the freed pointer.
gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  posted->fn();
  return G_SOURCE_REMOVE;
}

/// A text member of a message; empty when absent or not a text.
std::string text_member(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Quotes and escapes a text as a JSON string, which JavaScript reads as a string literal, so a
// quote inside it cannot end the literal early in emit's script.
std::string js_string(std::string_view s) {
  std::string out;
  codec::append_json_string(out, s);
  return out;
}

}  // namespace

namespace {

/// Fits a new main window into the work area of its screen: smaller when it
/// would not fit, never below 720 × 528, and centred when it was resized.
void fit_to_screen(GtkWindow* window, window_records::Size inner) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // GDK may know no primary monitor; the first one then takes its place. With no monitor at all
  // the area stays zero.
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  window_records::Area area;
  if (monitor) {
    GdkRectangle r{};
    gdk_monitor_get_workarea(monitor, &r);
    area = {r.x, r.y, r.width, r.height};
  }
  // This runs before the window is shown, when there is no frame to measure, so the same size goes
  // in as inner and outer.
  const auto fit = window_records::fit_main_window(area, inner, inner);
  if (!fit.resize) return;
  app_log::log_line("window", fit.log_line);
  gtk_window_set_default_size(window, static_cast<int>(fit.size.width), static_cast<int>(fit.size.height));
  if (fit.position)
    gtk_window_move(window, static_cast<int>(fit.position->first), static_cast<int>(fit.position->second));
  else
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
}

}  // namespace

// Runs fn on the main thread, whichever thread calls. From inside a main-loop callback fn runs at
// once, before this returns; from another thread, while the loop runs, it is queued and the caller
// does not wait. What fn captures must still be there when it runs.
void post_to_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, nullptr);
}

// Only wires the parts together; the window, the web view and the tray come with set_up. The
// terminal's events go through emit_event, so they reach the page on the main thread.
AppShell::AppShell(fs::path vault, bool primary, std::chrono::steady_clock::time_point started)
    : vault_(std::move(vault)),
      primary_(primary),
      started_(started),
      terminal_([this](std::string_view event, std::string payload) { emit_event(event, std::move(payload)); }) {
  // Made in the body, once the members it is given have been constructed; it must not outlive
  // them.
  commands_ = std::make_unique<command_handler::CommandHandler>(
      command_handler::CommandContext{held_, health_, *this, vault_, terminal_}, command_table::commands());
}

// The follower, the watchdog and the two doors hold callbacks that capture this shell, so they end
// first, while its members still exist. The command handler, which was given the shell and the
// terminal, goes after them. After quit the first two are already empty and their resets do
// nothing.
AppShell::~AppShell() {
  follower_.reset();
  watchdog_.reset();
  window_door_.reset();
  door_.reset();
  commands_.reset();
}

// Runs on the main thread after GTK is initialised. The order matters: the schemes, the message
// handler and the bridge are ready before the view exists, the window exists before its door and
// record name it, and the first load comes last, when everything it can call is in place.
void AppShell::set_up(LaterCopies later_copies) {
  updates::stamp_first_seen(banner::unix_seconds_now());
  app_log::log_line("build", single_instance::build_marker(daemon_start::app_commit(), single_instance::work_tree()));
  if (later_copies == LaterCopies::Heard) {
    // "quit" ends this copy; any other word brings its window to the front. Both are posted
    // because they touch GTK.
    door_ = instance_socket::Listener::start([this](std::string_view word) {
      const bool quit_word = word == "quit";
      if (quit_word) app_log::log_line("launch", "a newer copy asked this one to quit");
      post_to_main([this, quit_word] { quit_word ? quit() : show_main_window(); });
    });
    // The copy still runs without its door; later copies just cannot reach it this way.
    if (!door_) app_log::log_line("launch", "could not open the door for later copies");
  }

  // The c_str() pointers belong to temporaries that last until this call ends, and the data
  // manager keeps copies of the texts.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (user_dirs::app_local_data_dir() / "webview").c_str(),
      "base-cache-directory", (app_folders::cache_dir() / "webview").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, std::string(page_scheme::kScheme).c_str(), serve_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        std::string(page_scheme::kScheme).c_str());
  // The scheme's callback gets a bare pointer to the command handler, so commands_ must stay in
  // place for as long as pages can ask for media.
  webkit_web_context_register_uri_scheme(context, "reviewmedia", serve_media, commands_.get(), nullptr);
  // The review view's media play inside the app's (secure) pages.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "reviewmedia");

  content_ = webkit_user_content_manager_new();
  // The name "qm" has to match messageHandlers.qm in the bridge script and the detail after the
  // colons in the signal below.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "qm", nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::qm", G_CALLBACK(on_message), this);
  install_bridge();

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_, nullptr));
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Tests speak into WebKit's own stand-in microphone, which plays a tone.
  if (const char* mock = std::getenv("QM_DESKTOP_MOCK_CAPTURE"); mock && std::string_view(mock) == "1")
    webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Under the tests the pages' console goes to standard output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("QM_DESKTOP_PROBE") != nullptr);
  // Connected before the first load, so that load already renews the token and has its navigation
  // checked.
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  app_log::mic_line("microphone permission handler attached");

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  constexpr auto& declared = shell_context::kMainWindow;
  gtk_widget_set_name(window_, std::string(declared.label).c_str());
  gtk_window_set_title(GTK_WINDOW(window_), user_dirs::app_name().c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), declared.width, declared.height);
  GdkGeometry smallest{};
  smallest.min_width = declared.min_width;
  smallest.min_height = declared.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &smallest, GDK_HINT_MIN_SIZE);
  // Comes after the declared default size, because it replaces that size when the screen has too
  // little room.
  fit_to_screen(GTK_WINDOW(window_), {declared.width, declared.height});
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  gtk_widget_show_all(window_);
  // The door is open before the record that names this window is written.
  window_door_ = window_forward::open([this] { post_to_main([this] { show_main_window(); }); });
  // Other copies find this window by its record: the vault, the process id, 0 for no native window
  // id, whether it is the primary copy, and the build. quit removes it again.
  window_records::write_record(window_records::windows_dir(),
                               {unicode::path_to_utf8_lossy(vault_), static_cast<std::uint32_t>(::getpid()), 0,
                                primary_, std::string(single_instance::build_stamp())});
  // Fires once, three seconds from now: the callback returns G_SOURCE_REMOVE. Only the primary
  // copy reads the list, as only it writes one.
  if (primary_) g_timeout_add_seconds(3, on_reopen_vault_windows, this);

  if (primary_) {
    // Set before the tray is installed, so install is given the update item's state from the
    // start.
    tray_shown_.set_update_item(updates::configure_updater());
    auto tray = tray::Tray::install(tray_shown_, [this](std::string_view id) { on_tray_menu(id); });
    // A tray that cannot be installed does not stop the program; tray_ stays empty and the
    // watchdog's callback leaves it alone.
    if (tray)
      tray_ = std::move(*tray);
    else
      app_log::log_line("tray", fmt::format("could not install the tray: {}", tray.error().display()));
  } else {
    app_log::log_line("windows", fmt::format("vault window for {}", vault_.string()));
  }
  // Tests watch the daemon more often than once a minute.
  std::chrono::milliseconds first_check = std::chrono::seconds(20);
  std::chrono::milliseconds interval = std::chrono::seconds(60);
  // QM_DESKTOP_WATCH_MS=200 makes both the first check and the interval 200 ms; unset, zero,
  // negative or not a number keeps 20 s and 60 s.
  if (const char* ms = std::getenv("QM_DESKTOP_WATCH_MS"); ms && std::atoi(ms) > 0)
    first_check = interval = std::chrono::milliseconds(std::atoi(ms));
  watchdog_ = std::make_unique<watchdog::Watchdog>(
      held_, health_, vault_,
      [this](const watchdog::PassOutcome& o) {
        // Only the primary copy has a tray to hand its values to.
        tray_handover::Posts posts;
        // Worked out where the watchdog calls back; only the result is posted to the main thread,
        // where the tray is touched.
        if (primary_) posts = tray_handover::hand_over(o, tray_shown_, tray_handover::live_world(vault_));
        post_to_main([this, posts = std::move(posts)] {
          // Comes before the tray check, so vault windows that ended are collected even when no
          // tray could be installed.
          reap_reopened();
          if (!tray_) return;
          if (posts.badge) tray_->set_badge(*posts.badge);
          if (posts.refresh) tray_->refresh(*posts.refresh);
        });
      },
      first_check, interval);
  webkit_web_view_load_uri(view_, std::string(page_scheme::kAppOrigin).c_str());
}

// Starts this same program once for each folder of the restore list, with --vault and its output
// discarded. Taking the list deletes it, so a later start does not open the same windows again. A
// folder that fails is logged and the rest still open.
gboolean AppShell::on_reopen_vault_windows(gpointer data) {
  auto* self = static_cast<AppShell*>(data);
  const auto program = fs::read_symlink("/proc/self/exe");
  for (const auto& folder : window_records::take_restore_list(window_records::windows_dir())) {
    process::SpawnOptions options;
    options.stdout_mode = options.stderr_mode = process::Stdio::Null;
    auto child = process::spawn(program.string(), {"--vault", folder}, options);
    if (child)
      self->reopened_.push_back(std::move(*child));
    else
      app_log::log_line("windows", fmt::format("could not reopen {}: {}", folder, child.error().display()));
  }
  return G_SOURCE_REMOVE;
}

// Drops the children that have ended, which also keeps them from staying as zombies, and those
// that cannot be waited for. A child still running answers with an empty status and is kept.
void AppShell::reap_reopened() {
  std::erase_if(reopened_, [](process::Child& child) {
    auto status = child.try_wait();
    return !status || status->has_value();
  });
}

// Makes a new token and puts a bridge carrying it in place of the former one. From then on
// on_message refuses the old token and emit sends the new one.
void AppShell::install_bridge() {
  token_ = fresh_token();
  std::string source(kBridgeScript);
  // 7 is the length of the placeholder @TOKEN@. The script must contain it, as the result of find
  // is used unchecked.
  source.replace(source.find("@TOKEN@"), 7, token_);
  const char* allow[] = {"qm://app/*", nullptr};
  // Top frame only, and only on the app's addresses: the review view's frames get no bridge and so
  // no token. Injecting at document start puts QM_BRIDGE in place before the page's own scripts
  // run.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // Without this each load would add one more bridge beside those with the old tokens.
  webkit_user_content_manager_remove_all_scripts(content_);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
}

void AppShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Every load gets a token of its own; a page kept from an earlier load
  // cannot speak with the old one.
  if (event == WEBKIT_LOAD_STARTED) static_cast<AppShell*>(self)->install_bridge();
}

// Handles one post from the bridge. TRUE tells WebKit that the reply is taken care of here, so
// each path has to answer: refusals and paint reports at once, a command when it settles.
gboolean AppShell::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer data) {
  auto* self = static_cast<AppShell*>(data);
  g_autofree char* json_text = jsc_value_to_json(message, 0);
  auto parsed = json_text ? codec::parse_json_value(json_text) : codec::parse_json_value("");
  // A message from an earlier load, or from a frame that was given no bridge, lacks the current
  // token and is refused before its kind is looked at.
  if (!parsed || !parsed->is_object() || text_member(*parsed, "token") != self->token_) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  const std::string kind = text_member(*parsed, "kind");
  if (kind == "painted") {
    self->write_probe(*parsed);
    webkit_script_message_reply_return_value(reply, jsc_value_new_null(jsc_value_get_context(message)));
    return TRUE;
  }
  if (kind != "invoke" || text_member(*parsed, "cmd").empty()) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  // The command may settle after this handler has returned, so the context and the reply are both
  // held until then; the posted step below gives them back on the main thread.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  const std::string cmd = text_member(*parsed, "cmd");
  const auto args_it = parsed->find("args");
  // A command sent without args gets an empty object, as the bridge itself sends for undefined.
  const nlohmann::json args = args_it != parsed->end() ? *args_it : nlohmann::json::object();
  self->commands_->handle(cmd, args, [reply, js](command_handler::Settled settled) {
    post_to_main([reply, js, settled = std::move(settled)] {
      if (settled) {
        // The answer is JSON text inside a JavaScript string; invoke in the bridge parses it.
        JSCValue* value = jsc_value_new_string(js, settled->c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        // Reaches the page as a rejected promise carrying this text.
        webkit_script_message_reply_return_error_message(reply, settled.error().display().c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
  return TRUE;
}

// FALSE leaves the decision to WebKit's default; TRUE means it was made here. A load is looked at
// twice: as a navigation, and again at its response, where the main frame's document can be told
// from that of a frame inside it.
gboolean AppShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  // The main frame shows the app's pages and nothing else, whoever asked.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Frames inside the page may show other sites; just the main frame's own document is held to
    // the app.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string_view shown = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (shown.starts_with(page_scheme::kAppOrigin)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  // A request to open one of the app's pages in a new window does not pass here and is refused at
  // the end.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(page_scheme::kAppOrigin)) return FALSE;
  if (uri.starts_with("qm:") && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The review view's site frame loads the preview the page set (no gesture);
  // the response check above keeps the main frame on the app's pages.
  const bool web = uri.starts_with("https://") || uri.starts_with("http://");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && web && !webkit_navigation_action_is_user_gesture(action))
    return FALSE;
  // Leaving the app's pages is refused; a web link the person followed opens
  // in the browser.
  webkit_policy_decision_ignore(decision);
  // A clicked https link opens in the browser. A clicked mailto link, or a new window a script
  // asks for without a click, is only refused.
  if (web && webkit_navigation_action_is_user_gesture(action))
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  return TRUE;
}

// Grants the microphone to the app's own page and denies everything else: a request that also
// wants the camera, one from another page, and other kinds such as location.
gboolean AppShell::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const std::string_view page = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && page.starts_with(page_scheme::kAppOrigin)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media)) {
      webkit_permission_request_allow(request);
      app_log::mic_line("microphone permission granted to the app's page");
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// TRUE keeps GTK from destroying the window, which is its default. A vault window's copy quits,
// while the primary copy hides its window and lives on. Until the marker file exists, the page is
// first asked to explain that, and this handler leaves the window up meanwhile.
gboolean AppShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppShell*>(data);
  if (!self->primary_) {
    self->quit();
    return TRUE;
  }
  std::error_code ec;
  if (fs::exists(command_handler::close_explained_marker(), ec)) {
    self->hide_main_window();
    return TRUE;
  }
  if (!self->emit("app:first-close", "null")) {
    app_log::log_line("tray", "could not ask the page to explain the close — hiding anyway");
    self->hide_main_window();
  }
  return TRUE;
}

// Call on the main thread. The token and the event are quoted, but payload_json goes into the
// script as it is, so it must be valid JSON. True means the script was handed to WebKit, not that
// a listener heard it: a page without the bridge ignores the event.
bool AppShell::emit(std::string_view event, const std::string& payload_json) {
  if (view_ == nullptr) return false;
  const std::string script =
      fmt::format("window.__qmEvent && window.__qmEvent({}, {}, {});", js_string(token_), js_string(event), payload_json);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

// For callers on other threads. The event is copied into a string because the caller's text may be
// gone by the time the post runs.
void AppShell::emit_event(std::string_view event, std::string payload_json) {
  post_to_main([this, event = std::string(event), payload = std::move(payload_json)] { emit(event, payload); });
}

// Takes a JPEG of the visible part of the page. done is called on the main thread with the
// picture, or with nothing when there is no view, the snapshot fails or the encoding does.
void AppShell::capture_window(std::function<void(std::optional<std::string>)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  post_to_main([this, done = std::move(done)]() mutable {
    if (view_ == nullptr) return done(std::nullopt);
    // WebKit's callback carries only a pointer, so done goes to the heap; the unique_ptr inside
    // the callback takes it back and frees it.
    auto* held = new Done(std::move(done));
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          std::optional<std::string> jpeg;
          if (surface) {
            const int width = cairo_image_surface_get_width(surface), height = cairo_image_surface_get_height(surface);
            if (GdkPixbuf* picture = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height)) {
              gchar* bytes = nullptr;
              gsize length = 0;
              if (gdk_pixbuf_save_to_buffer(picture, &bytes, &length, "jpeg", nullptr, nullptr) && length > 0)
                jpeg = std::string(bytes, length);
              g_free(bytes);
              g_object_unref(picture);
            }
            cairo_surface_destroy(surface);
          } else {
            app_log::log_line("bug-report", fmt::format("the snapshot failed: {}", error ? error->message : "no picture"));
          }
          if (error) g_error_free(error);
          (*done)(std::move(jpeg));
        },
        held);
  });
}

void AppShell::show_main_window() {
  if (window_ == nullptr) {
    app_log::log_line("tray", "asked to open the window and there is none");
    return;
  }
  // The three calls cover the states the window can be in: minimised, hidden by a close, or behind
  // other windows.
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void AppShell::on_tray_menu(std::string_view id) {
  const auto choice = tray_menu::choice_for(id);
  switch (choice.action) {
    case tray_menu::MenuAction::OpenMainWindow:
      return show_main_window();
    case tray_menu::MenuAction::Quit:
      return quit();
    case tray_menu::MenuAction::CheckForUpdates:
      // The item is disabled while updates are off; should it come anyway,
      // only the reason is logged.
      app_log::log_line("updates", tray_shown_.update_item().label);
      return;
    case tray_menu::MenuAction::RaiseVaultWindow:
      // The vault may be this process's own, and then nothing was raised elsewhere and the window
      // is shown from here.
      if (window_forward::raise_vault_window(choice.vault, window_records::windows_dir(), ::getpid()) ==
          window_forward::Raised::ThisWindow)
        show_main_window();
      return;
    case tray_menu::MenuAction::Nothing:
      return;
  }
}

// Hides without destroying, so the page stays loaded and show_main_window can bring it back.
void AppShell::hide_main_window() {
  post_to_main([this] {
    if (window_) gtk_widget_hide(window_);
  });
}

Status AppShell::reveal_folder(const fs::path& folder) {
  g_autofree char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  GError* error = nullptr;
  // A relative folder has no file URI: uri is then null, nothing is launched and the fallback text
  // is returned.
  if (uri && g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error ? error->message : "no file manager";
  if (error) g_error_free(error);
  return fail(text);
}

std::optional<fs::path> AppShell::pick_path(Pick kind, std::stop_token quitting) {
  // The picker runs on the main thread; this pool thread waits for its
  // answer, and gives up (nothing chosen) when the application quits.
  struct Choice {
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
    std::optional<fs::path> path;
  };
  // Shared, because a waiter that gives up on quitting leaves while the dialog may still be open;
  // its answer then lands in a Choice nobody reads.
  auto choice = std::make_shared<Choice>();
  post_to_main([this, kind, choice] {
    const bool folder = kind == Pick::Folder;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        folder ? "Choose a folder" : "Choose a file", window_ ? GTK_WINDOW(window_) : nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    if (!folder) {
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All Files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), all);
    }
    std::optional<fs::path> path;
    // Runs a main loop of its own until the dialog closes, so posted work still runs meanwhile.
    // The lock is taken only afterwards, so it is not held while the person chooses.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      g_autofree char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (name) path = fs::path(name);
    }
    g_object_unref(dialog);
    std::lock_guard lock(choice->mu);
    choice->path = std::move(path);
    choice->done = true;
    choice->cv.notify_all();
  });
  std::unique_lock lock(choice->mu);
  // False only when quitting was asked for before an answer came. A cancelled dialog is done with
  // no path, so the caller sees nothing chosen either way.
  if (!choice->cv.wait(lock, quitting, [&] { return choice->done; })) return std::nullopt;
  return choice->path;
}

Status AppShell::open_web_link(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  std::string text = error ? error->message : "no browser";
  if (error) g_error_free(error);
  return fail(fmt::format("could not open {}: {}", url, text));
}

void AppShell::follow_progress() {
  // Keeps two callers at once from each making a follower; a later call finds the first one and
  // returns.
  std::lock_guard lock(follower_mu_);
  if (follower_) return;
  follower_ = std::make_unique<progress_follower::Follower>(vault_, [this](const std::string& payload) {
    // emit puts the payload into its script unquoted, so what the follower reports has to be JSON.
    post_to_main([this, payload] { emit("progress:changed", payload); });
  });
}

// May be called from any thread and more than once. quitting_ is read and set here on the main
// thread alone, so it needs no lock, and a second call does nothing.
void AppShell::quit() {
  post_to_main([this] {
    if (quitting_) return;
    quitting_ = true;
    app_log::log_line("tray", "quit");
    // Commands waiting on the pool (a daemon start waiting for an answer, a
    // set-up step waiting for its prompt) give up now, before the daemon
    // they wait on is stopped.
    commands_->begin_quit();
    const fs::path windows = window_records::windows_dir();
    if (primary_) {
      // The vault windows open now reopen at the next start; each quits on
      // its own when asked (only processes still running this program).
      std::vector<std::string> folders;
      for (const auto& other : window_records::secondary_windows(windows, ::getpid())) {
        folders.push_back(other.vault);
        // The system can give an ended process's id to a new one; the start time read with it ties
        // the signal to the very process looked up here.
        if (auto entry = proc_table::read_entry(static_cast<pid_t>(other.pid)))
          (void)proc_table::signal_if_same(entry->pid, entry->start_ticks, SIGTERM);
      }
      // The primary copy alone writes the list, and on_reopen_vault_windows takes it again after
      // its next start.
      window_records::write_restore_list(windows, folders);
    }
    window_records::remove_own_record(windows, vault_, ::getpid());
    terminal_.end();
    terminal_session::end_setup_sessions();
    follower_.reset();
    // The watchdog was given held_ as well, so it ends before the daemon in held_ is stopped.
    watchdog_.reset();
    supervised_daemon::stop_owned_daemon(held_);
    // Everything that must outlive the window is done. A command still
    // running on the pool (a set-up step waiting on its terminal) must not
    // keep the program alive: past a grace period it ends regardless.
    quit_deadline_ = std::jthread([](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any wake;
      std::unique_lock lock(mu);
      // The predicate is never true, so the wait ends only on a stop request or after the 10 s.
      wake.wait_for(lock, stop, std::chrono::seconds(10), [] { return false; });
      // On a normal exit the destructor of quit_deadline_ requests the stop and nothing more
      // happens. The body of ~AppShell, which resets commands_, runs before that, so the deadline
      // still counts while the command handler is taken down.
      if (stop.stop_requested()) return;
      app_log::log_line("tray", "quit: a command was still running after 10 s; ending anyway");
      // Skips destructors and exit handlers, which could wait on the same command.
      std::_Exit(0);
    });
    gtk_main_quit();
  });
}

// Writes down what a page reported drawing, and does nothing unless QM_DESKTOP_PROBE names a file.
void AppShell::write_probe(const nlohmann::json& message) {
  const char* file = std::getenv("QM_DESKTOP_PROBE");
  if (file == nullptr) return;
  // The first face painted, once; after it only the review view's drawings,
  // each in a file of its own beside the probe.
  fs::path target = file;
  // With the probe named out.json, the first face goes to out.json and a later review face to
  // out.json.review; other later faces are dropped.
  if (probed_) {
    if (text_member(message, "face") != "review") return;
    target += ".review";
  }
  probed_ = true;
  nlohmann::ordered_json out;
  // Counted from the start time handed to the constructor, on a clock that changes to the system
  // time do not move.
  out["painted_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
  out["face"] = text_member(message, "face");
  out["title"] = text_member(message, "title");
  out["text"] = text_member(message, "text");
  // A drawn draft also tells how many diagrams it shows as figures.
  if (auto figures = message.find("figures"); figures != message.end() && figures->is_number_unsigned())
    out["figures"] = figures->get<std::uint64_t>();
  (void)atomic_write::write_file_atomic(target, codec::write_json_document(out, codec::JsonStyle::Compact));
}

}  // namespace qm::app_shell
