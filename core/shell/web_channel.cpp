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
    ReplyTarget(ShellRuntime& rt, WebKitScriptMessageReply* reply, JSCContext* context)
        : rt_(rt), reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
    ~ReplyTarget() override { webkit_script_message_reply_unref(reply_); }
    ReplyTarget(const ReplyTarget&) = delete;
    ReplyTarget& operator=(const ReplyTarget&) = delete;

    // Builds the reply object in the engine directly. A small body becomes
    // one string property; a large one is parked, and the object names the
    // address where the page fetches it.
    void send(Reply reply) override {
        JSCContext* context = context_.get();
        GObjectPtr<JSCValue> object = adopt(jsc_value_new_object(context, nullptr, nullptr));
        set(object.get(), "ok", adopt(jsc_value_new_boolean(context, reply.kind != Reply::Kind::error)));
        if (ParkedReplies::should_park(reply)) {
            const char* kind = reply.kind == Reply::Kind::text ? "text" : "json";
            set(object.get(), "kind", adopt(jsc_value_new_string(context, kind)));
            std::string address = park_reply(rt_, std::move(reply));
            set(object.get(), "fetch", adopt(jsc_value_new_string(context, address.c_str())));
        } else {
            // From bytes, since a text may hold NUL characters.
            GBytesPtr bytes(g_bytes_new_static(reply.body.data(), reply.body.size()));
            set(object.get(), body_key(reply.kind), adopt(jsc_value_new_string_from_bytes(context, bytes.get())));
        }
        webkit_script_message_reply_return_value(reply_, object.get());
    }

private:
    static void set(JSCValue* object, const char* key, GObjectPtr<JSCValue> value) {
        jsc_value_object_set_property(object, key, value.get());
    }

    static const char* body_key(Reply::Kind kind) {
        switch (kind) {
            case Reply::Kind::json: return "json";
            case Reply::Kind::text: return "text";
            case Reply::Kind::error: break;
        }
        return "error";
    }

    ShellRuntime& rt_;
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
        send_on_main(std::move(target), Reply::error(kRefusedOriginError));
        return;
    }
    if (!text) {
        send_on_main(std::move(target), Reply::error("malformed message: not text"));
        return;
    }
    auto parsed = parse_channel_message(text);
    if (!parsed) {
        send_on_main(std::move(target), Reply::error(parsed.error()));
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

// The length of a string value in UTF-16 units, read inside the engine.
std::size_t string_length(JSCValue* string) {
    GObjectPtr<JSCValue> length = adopt(jsc_value_object_get_property(string, "length"));
    if (!length || !jsc_value_is_number(length.get())) return 0;  // the byte count decides
    double units = jsc_value_to_double(length.get());
    return units > 0 ? static_cast<std::size_t>(units) : 0;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto& rt = *static_cast<ShellRuntime*>(data);
    auto target = std::make_unique<ReplyTarget>(rt, reply, jsc_value_get_context(message));
    GCharPtr text;
    if (jsc_value_is_string(message)) {
        // Each UTF-16 unit takes at least one byte as UTF-8: a message longer
        // than the limit in units is refused before its text is copied out.
        if (string_length(message) > kMaxMessageBytes) {
            send_on_main(std::move(target), Reply::error(kMessageTooLargeError));
            return TRUE;
        }
        text.reset(jsc_value_to_string(message));
    }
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
