// The window on GTK 3 and WebKitGTK 4.1: an undecorated, fixed 720 by 420 GtkWindow holding
// one WebKitWebView that shows the built-in page.
//
// Every toolkit call happens on the main thread. Requests from other threads (events for the
// page, minimize, present, close, the folder picker, command answers) are queued on the main
// loop with g_idle_add and carried out there in the order they were made; the window object
// outlives the main loop (the program ends without destroying it), so a request that comes
// late finds it and does nothing.
//
// The page talks to us through three script message handlers (bridge_script.h): commands, with
// a reply that may come later; "the bridge runs", after which the events kept for the page are
// sent; and "start moving the window", honoured only while the primary button that pressed on
// the drag region is still down.
//
// When the page's web process ends under it (a crash, or the system's memory limit), the page
// is loaded again (page_restarts.h says how soon), and the new document asks for the latest
// snapshot itself as it starts; the newest event of each name that the old document was handed
// goes to the new one as well (pending_events.h).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/shell/automation_gtk.h"
#include "app/shell/bridge_script.h"
#include "app/shell/folder_picker_gtk.h"
#include "app/shell/page.h"
#include "app/shell/page_restarts.h"
#include "app/shell/page_scheme_gtk.h"
#include "app/shell/pending_events.h"
#include "app/shell/window.h"

namespace quarn {
namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 420;
constexpr const char* kTitle = "Quarn Launcher";
// #0d1117, shown by the window and the web view until the page paints.
constexpr GdkRGBA kBackground{13 / 255.0, 17 / 255.0, 23 / 255.0, 1.0};
constexpr const char* kBackgroundCss = "window { background-color: #0d1117; }";
constexpr const char* kNoHandlerText = "the launcher has no command handler";

// Runs the task on the main loop, after every task queued before it.
void run_on_main(std::function<void()> task) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                // Nothing may unwind into the toolkit.
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The property's text as all of its UTF-8 bytes. A C string would end at the first NUL that
// the page put into the text, and the rest of it would go unseen by whoever judges the text.
std::string text_of(JSCValue* object, const char* property, bool* is_text) {
    JSCValue* value = jsc_value_object_get_property(object, property);
    *is_text = value != nullptr && jsc_value_is_string(value);
    std::string text;
    if (*is_text) {
        GBytes* bytes = jsc_value_to_string_as_bytes(value);
        if (bytes != nullptr) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            if (data != nullptr) text.assign(data, size);
            g_bytes_unref(bytes);
        }
    }
    if (value != nullptr) g_object_unref(value);
    return text;
}

// The page's promise for one command: resolved with the answer's JSON text (which the bridge
// parses), or rejected with the refusal's text. Called on the main thread; releases the reply.
void settle(WebKitScriptMessageReply* reply, JSCContext* context, const CommandOutcome& outcome) {
    if (outcome) {
        GBytes* bytes = g_bytes_new(outcome->data(), outcome->size());
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

class GtkShellWindow final : public ShellWindow {
public:
    explicit GtkShellWindow(ShellHooks hooks) : hooks_(std::move(hooks)) {}

    void post_event(std::string name, std::string payload_json) override {
        run_on_main([this, event = ShellEvent{std::move(name), std::move(payload_json)}]() mutable {
            send_event(std::move(event));
        });
    }

    void minimize() override {
        run_on_main([this] {
            if (window_ != nullptr) gtk_window_iconify(window_);
        });
    }

    void present() override {
        run_on_main([this] {
            if (window_ == nullptr) return;
            gtk_window_deiconify(window_);
            gtk_widget_show(GTK_WIDGET(window_));
            gtk_window_present(window_);
        });
    }

    void close() override {
        run_on_main([this] {
            if (window_ != nullptr) gtk_window_close(window_);
        });
    }

    bool is_minimized() const override { return minimized_.load(); }

    void choose_folder(std::optional<std::string> start_folder, FolderAnswer answer) override {
        run_on_main([this, start_folder = std::move(start_folder), answer = std::move(answer)] {
            if (window_ == nullptr) {
                answer(std::nullopt);
                return;
            }
            open_folder_picker(window_, start_folder, answer);
        });
    }

    // Main thread: builds the window and its page, runs on_setup, shows the window and runs
    // the main loop until the window is gone.
    void run(const ShellOptions& options);

private:
    WebKitWebView* make_view(bool automation);
    void connect_window_signals();
    void send_event(ShellEvent event);
    void deliver(const ShellEvent& event);
    void report(WindowEvent event);

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message,
                              WebKitScriptMessageReply* reply, gpointer self);
    static void on_ready(WebKitUserContentManager*, gpointer result, gpointer self);
    static void on_drag(WebKitUserContentManager*, gpointer result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_reload_due(gpointer self);
    void load_page();
    static gboolean on_button_press(GtkWidget*, GdkEventButton* press, gpointer self);
    static gboolean on_button_release(GtkWidget*, GdkEventButton* release, gpointer self);
    static void on_realize(GtkWidget* widget, gpointer);
    static gboolean on_state(GtkWidget*, GdkEventWindowState* state, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);

    ShellHooks hooks_;
    std::atomic<bool> minimized_{false};

    // Main thread only from here on.
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Whether the current document's bridge runs; until then events wait in pending_.
    bool page_ready_ = false;
    PendingEvents pending_;
    PageRestarts restarts_;
    // A reload after a crash waits for its time; no second one is set meanwhile.
    bool reload_waiting_ = false;
    int width_ = kWidth;
    int height_ = kHeight;
    // The last primary-button press on the page, while the button is still down.
    bool primary_down_ = false;
    double press_x_root_ = 0;
    double press_y_root_ = 0;
    guint32 press_time_ = 0;
};

WebKitWebView* GtkShellWindow::make_view(bool automation) {
    // The page keeps nothing between runs: no cookies, caches or storage on disk.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    serve_page(context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    record_page_problems(content);
    const std::string pattern(kPagePattern);
    const char* allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* bridge = webkit_user_script_new(
        std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    g_signal_connect(content,
                     (std::string("script-message-with-reply-received::") + kInvokeHandler).c_str(),
                     G_CALLBACK(on_invoke), this);
    g_signal_connect(content, (std::string("script-message-received::") + kReadyHandler).c_str(),
                     G_CALLBACK(on_ready), this);
    g_signal_connect(content, (std::string("script-message-received::") + kDragHandler).c_str(),
                     G_CALLBACK(on_drag), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeHandler,
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kReadyHandler);
    webkit_user_content_manager_register_script_message_handler(content, kDragHandler);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                       //
                                              "web-context", context,                     //
                                              "user-content-manager", content,            //
                                              "is-controlled-by-automation", automation,  //
                                              nullptr));
    g_object_unref(content);
    webkit_web_view_set_background_color(view, &kBackground);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), this);
    if (automation) allow_automation(context, view, window_);
    // The view holds its context from here on.
    g_object_unref(context);
    return view;
}

void GtkShellWindow::connect_window_signals() {
    GtkWidget* widget = GTK_WIDGET(window_);
    g_signal_connect(widget, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
}

void GtkShellWindow::run(const ShellOptions& options) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, kTitle);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, FALSE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kBackgroundCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    connect_window_signals();

    view_ = make_view(automation_wanted(options.automation));
    gtk_widget_set_size_request(GTK_WIDGET(view_), kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    if (hooks_.on_setup) {
        try {
            hooks_.on_setup(*this);
        } catch (...) {
        }
    }
    for (const auto& [name, payload] : options.early_events) post_event(name, payload);

    load_page();
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_main();
}

void GtkShellWindow::load_page() {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, std::string(kPageStart).c_str());
}

void GtkShellWindow::send_event(ShellEvent event) {
    if (view_ == nullptr) return;
    // The toolkit carries text as UTF-8 only; a name or payload that is not cannot be sent.
    if (!g_utf8_validate(event.name.data(), static_cast<gssize>(event.name.size()), nullptr) ||
        !g_utf8_validate(event.payload_json.data(), static_cast<gssize>(event.payload_json.size()),
                         nullptr)) {
        return;
    }
    if (page_ready_) {
        deliver(event);
    } else {
        pending_.keep(std::move(event));
    }
}

void GtkShellWindow::deliver(const ShellEvent& event) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload",
                          g_variant_new_string(event.payload_json.c_str()));
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    webkit_web_view_call_async_javascript_function(view_, kReceiveEventBody, -1, arguments, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
    pending_.handed_over(event);
}

void GtkShellWindow::report(WindowEvent event) {
    if (!hooks_.on_window_event) return;
    try {
        hooks_.on_window_event(*this, event);
    } catch (...) {
    }
}

gboolean GtkShellWindow::on_invoke(WebKitUserContentManager*, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    CommandReply answer([reply, context](CommandOutcome outcome) {
        run_on_main(
            [reply, context, outcome = std::move(outcome)] { settle(reply, context, outcome); });
    });

    bool command_is_text = false;
    bool args_are_text = false;
    std::string command;
    std::string args;
    try {
        command = text_of(message, "command", &command_is_text);
        args = text_of(message, "args", &args_are_text);
    } catch (const std::exception&) {
        // Memory ran out: the reply refuses the call as it goes.
        return TRUE;
    }
    if (!command_is_text || !args_are_text) {
        answer.refuse("a command call needs a command name and its arguments as JSON text");
    } else if (!shell->hooks_.on_command) {
        answer.refuse(kNoHandlerText);
    } else {
        try {
            shell->hooks_.on_command(*shell, command, args, std::move(answer));
        } catch (...) {
            // A handler that threw after taking the reply has refused the call by dropping it.
        }
    }
    return TRUE;
}

void GtkShellWindow::on_ready(WebKitUserContentManager*, gpointer, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    shell->page_ready_ = true;
    try {
        for (const ShellEvent& event : shell->pending_.take_all()) shell->deliver(event);
    } catch (const std::exception&) {
        // Memory ran out: the events not yet handed over are lost, nothing unwinds into the
        // toolkit.
    }
}

void GtkShellWindow::on_drag(WebKitUserContentManager*, gpointer, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    // One move per press, and only while the press that asked for it is held: a move started
    // after the button came up would follow the pointer with no button to end it.
    if (!shell->primary_down_ || shell->window_ == nullptr) return;
    shell->primary_down_ = false;
    gtk_window_begin_move_drag(shell->window_, GDK_BUTTON_PRIMARY,
                               static_cast<gint>(shell->press_x_root_),
                               static_cast<gint>(shell->press_y_root_), shell->press_time_);
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* address =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (address != nullptr && is_page_address(address)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The launcher has one window.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

void GtkShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer self) {
    // A new document has replaced the old one; its bridge will say when it runs, and it gets
    // what the old one was handed last.
    if (load != WEBKIT_LOAD_COMMITTED) return;
    auto* shell = static_cast<GtkShellWindow*>(self);
    shell->page_ready_ = false;
    try {
        shell->pending_.document_replaced();
    } catch (const std::exception&) {
        // Memory ran out: the new document goes without what the old one was handed.
    }
}

void GtkShellWindow::on_web_process_terminated(WebKitWebView*,
                                               WebKitWebProcessTerminationReason reason,
                                               gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    // Events wait from now on: nothing runs in the page to take them.
    shell->page_ready_ = false;
    // Only our own call could end the process on purpose, and the launcher makes none.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell->reload_waiting_) return;
    const auto wait = shell->restarts_.wait_after_crash(PageRestarts::Clock::now());
    if (wait.count() == 0) {
        shell->load_page();
        return;
    }
    shell->reload_waiting_ = true;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), on_reload_due, shell,
                       nullptr);
}

gboolean GtkShellWindow::on_reload_due(gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    shell->reload_waiting_ = false;
    shell->load_page();
    return G_SOURCE_REMOVE;
}

gboolean GtkShellWindow::on_button_press(GtkWidget*, GdkEventButton* press, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    if (press->type == GDK_BUTTON_PRESS && press->button == GDK_BUTTON_PRIMARY) {
        shell->primary_down_ = true;
        shell->press_x_root_ = press->x_root;
        shell->press_y_root_ = press->y_root;
        shell->press_time_ = press->time;
    }
    return FALSE;  // the page gets the press as well
}

gboolean GtkShellWindow::on_button_release(GtkWidget*, GdkEventButton* release, gpointer self) {
    if (release->button == GDK_BUTTON_PRIMARY)
        static_cast<GtkShellWindow*>(self)->primary_down_ = false;
    return FALSE;
}

void GtkShellWindow::on_realize(GtkWidget* widget, gpointer) {
    // Moved, minimized and closed; never maximized or resized, by the window manager's
    // controls or its key bindings.
    gdk_window_set_functions(
        gtk_widget_get_window(widget),
        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

gboolean GtkShellWindow::on_state(GtkWidget*, GdkEventWindowState* state, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    if ((state->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        const bool minimized = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        shell->minimized_.store(minimized);
        shell->report(minimized ? WindowEvent::minimized : WindowEvent::restored);
    }
    return FALSE;
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* configure, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    // Configure events also tell of moves, which are not reported.
    if (configure->width != shell->width_ || configure->height != shell->height_) {
        shell->width_ = configure->width;
        shell->height_ = configure->height;
        shell->report(WindowEvent::resized);
    }
    return FALSE;
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkShellWindow*>(self)->report(WindowEvent::focused);
    return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkShellWindow*>(self)->report(WindowEvent::unfocused);
    return FALSE;
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShellWindow*>(self);
    if (shell->hooks_.on_gone) {
        try {
            shell->hooks_.on_gone();
        } catch (...) {
        }
    }
    shell->window_ = nullptr;
    shell->view_ = nullptr;
    shell->page_ready_ = false;
    gtk_main_quit();
}

}  // namespace

Result<void, std::string> run_window(int& argc, char**& argv, const ShellOptions& options,
                                     ShellHooks hooks) {
    // gtk_init_check leaves the program's own arguments alone; it fails only when it cannot
    // open the display.
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = gdk_get_display_arg_name();
        if (display == nullptr) display = g_getenv("DISPLAY");
        return make_error(std::string("cannot open the display ") +
                          (display != nullptr ? display : "(none named)"));
    }
    // Threads may still hold the window when the main loop has ended, and the program ends
    // without running destructors (program_end.h), so the window is never destroyed.
    auto* window = new GtkShellWindow(std::move(hooks));
    window->run(options);
    return ok;
}

}  // namespace quarn
