// The page -> core channel: one script message handler with replies. Every
// message is answered exactly once, on the main thread, with JSON text.
#include <cstdio>
#include <exception>

#include "channel_protocol.h"
#include "channel_resolver.h"
#include "config/permissions.h"
#include "injected_script.h"
#include "shell_runtime.h"

namespace tamsel::shell {

namespace {

// The page's pending promise: the reply object and the script context its
// answer is made in.
class ReplyTarget final : public ReplySink {
public:
    ReplyTarget(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    ~ReplyTarget() override { webkit_script_message_reply_unref(reply_); }
    ReplyTarget(const ReplyTarget&) = delete;
    ReplyTarget& operator=(const ReplyTarget&) = delete;

    void send(const std::string& envelope) override {
        GObjectPtr<JSCValue> value = adopt(jsc_value_new_string(context_.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

private:
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

constexpr const char* kRefusedOriginError = "message refused: the window does not show the application's page";

// Every message passes the access check before anything runs: only the window
// "main" showing the application's own page may call anything; the
// application's commands go to the command handler, granted facility
// operations to their facility, and every other name is refused.
void handle_message(ShellRuntime& rt, const char* text, std::unique_ptr<ReplyTarget> target) {
    const CallOrigin origin{rt.context.config.window.label, rt.view_shows_own_page()};
    if (!origin.own_page || origin.window_label != kMainWindowLabel) {
        send_on_main(std::move(target), error_envelope(kRefusedOriginError));
        return;
    }
    if (!text) {
        send_on_main(std::move(target), error_envelope("malformed message: not text"));
        return;
    }
    auto parsed = parse_channel_message(text);
    if (!parsed) {
        send_on_main(std::move(target), error_envelope(parsed.error()));
        return;
    }
    ChannelMessage msg = std::move(parsed).value();
    auto resolver = std::make_shared<ChannelResolver>(msg.name, std::move(target));

    AccessDecision access = check_access(origin, msg.name);
    switch (access.kind) {
        case AccessKind::refused_origin:
            resolver->reject(kRefusedOriginError);
            return;
        case AccessKind::not_found:
            resolver->reject(not_found_error(msg.name));
            return;
        case AccessKind::not_allowed:
            resolver->reject(not_allowed_error(msg.name));
            return;
        case AccessKind::facility_operation: {
            FacilityCall call;
            call.command = msg.name;
            call.facility = std::string(access.operation->facility);
            call.operation = std::string(access.operation->operation);
            call.args = std::move(msg.args);
            call.app = rt.handle.get();
            call.resolver = resolver;
            rt.facilities.route(std::move(call));
            return;
        }
        case AccessKind::app_command: break;
    }

    CommandMessage command{msg.name, std::move(msg.args), rt.handle.get(), resolver};
    bool handled = false;
    try {
        handled = rt.handler && rt.handler(std::move(command));
    } catch (const std::exception& e) {
        resolver->reject("command " + msg.name + " failed: " + e.what());
        return;
    } catch (...) {
        resolver->reject("command " + msg.name + " failed");
        return;
    }
    if (!handled) resolver->reject(not_found_error(msg.name));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    auto target = std::make_unique<ReplyTarget>(reply, jsc_value_get_context(message));
    GCharPtr text;
    if (jsc_value_is_string(message)) text.reset(jsc_value_to_string(message));
    handle_message(rt, text.get(), std::move(target));
    return TRUE;
}

}  // namespace

void install_channel(ShellRuntime& rt) {
    WebKitUserContentManager* ucm = rt.content_manager.get();
    std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
    g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_script_message), &rt);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandlerName.data(), nullptr);

    WebKitUserScript* script = webkit_user_script_new(rt.page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

}  // namespace tamsel::shell
