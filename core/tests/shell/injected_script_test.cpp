// The injected page script, run in a bare JavaScriptCore context with a
// stand-in for WebKit's message handler.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

#include "channel_protocol.h"
#include "gobject_ptr.h"
#include "injected_script.h"

namespace tamsel::shell {
namespace {

// The stand-in answers every message with the reply text stored in
// `nextReply` (or rejects when `nextFailure` is set) and keeps what was sent.
constexpr const char* kFakeWebKit = R"JS(
  var window = globalThis;
  globalThis.top = globalThis;
  var sent = [];
  var logged = [];
  var nextReply = '{"ok":true,"value":null}';
  var nextFailure = null;
  console.error = function () { logged.push(Array.prototype.join.call(arguments, ' ')); };
  globalThis.webkit = { messageHandlers: { tamsel: { postMessage: function (text) {
    sent.push(text);
    return nextFailure ? Promise.reject(new Error(nextFailure)) : Promise.resolve(nextReply);
  } } } };
)JS";

class InjectedScript : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = adopt(jsc_context_new());
        run(kFakeWebKit);
        run(injected_script(R"({"platform":"linux","arch":"x86_64","version":"6.1","locale":null})"));
    }

    // Runs `code`; pending promise jobs have run when this returns.
    std::string run(const std::string& code) {
        GObjectPtr<JSCValue> value = adopt(jsc_context_evaluate(ctx_.get(), code.c_str(), code.size()));
        if (JSCException* e = jsc_context_get_exception(ctx_.get())) {
            ADD_FAILURE() << "script failed: " << jsc_exception_get_message(e);
            jsc_context_clear_exception(ctx_.get());
            return {};
        }
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        return json ? json.get() : "undefined";
    }

    GObjectPtr<JSCContext> ctx_;
};

TEST_F(InjectedScript, InvokeSendsJsonTextAndUnwrapsTheEnvelope) {
    run(R"JS(
      var results = {};
      nextReply = '{"ok":true,"value":{"z":1,"a":[true]}}';
      __TAMSEL__.invoke('get_system_diagnostics').then(function (v) { results.value = Object.keys(v).join(); });
      nextReply = '{"ok":false,"error":"Modello non trovato"}';
      __TAMSEL__.invoke('start_managed_runtime', { modelId: 'x' })
        .catch(function (e) { results.error = typeof e + ':' + e; });
      nextFailure = 'channel closed';
      __TAMSEL__.invoke('get_managed_models').catch(function (e) { results.failed = typeof e + ':' + e; });
      nextFailure = null;
      var cyclic = {}; cyclic.self = cyclic;
      __TAMSEL__.invoke('x', cyclic).catch(function (e) { results.unsendable = typeof e; });
    )JS");
    EXPECT_EQ(run("[results.value, results.error, results.failed, results.unsendable]"),
              R"(["z,a","string:Modello non trovato","string:channel closed","string"])");
    EXPECT_EQ(run("sent"), R"(["{\"cmd\":\"get_system_diagnostics\",\"args\":{}}",)"
                           R"("{\"cmd\":\"start_managed_runtime\",\"args\":{\"modelId\":\"x\"}}",)"
                           R"("{\"cmd\":\"get_managed_models\",\"args\":{}}"])");
}

TEST_F(InjectedScript, ThePageCannotRedirectTheChannel) {
    run(R"JS(
      var before = __TAMSEL__;
      try { window.__TAMSEL__ = {}; } catch (e) {}
      try { __TAMSEL__.invoke = null; } catch (e) {}
      try { __TAMSEL__.os.platform = 'win'; } catch (e) {}
      JSON.stringify = function () { return 'tampered'; };
      webkit.messageHandlers.tamsel = {
        postMessage: function () { return Promise.resolve('{"ok":true,"value":"forged"}'); },
      };
      var got;
      __TAMSEL__.invoke('x', { a: 1 }).then(function (v) { got = v; });
    )JS");
    EXPECT_EQ(run("before === __TAMSEL__ && typeof __TAMSEL__.invoke"), "\"function\"");
    EXPECT_EQ(run("__TAMSEL__.os"), R"({"platform":"linux","arch":"x86_64","version":"6.1","locale":null})");
    EXPECT_EQ(run("sent"), R"(["{\"cmd\":\"x\",\"args\":{\"a\":1}}"])");
    EXPECT_EQ(run("got"), "null");
}

TEST_F(InjectedScript, EventsReachTheirListenersUntilUnlisten) {
    run(R"JS(
      var seen = [];
      var ids = [];
      __TAMSEL__.listen('model-download-progress', function (e) { seen.push(e); })
        .then(function (id) { ids.push(id); });
      __TAMSEL__.listen('model-download-progress', function () { throw new Error('listener bug'); });
      __TAMSEL__.listen('other', function (e) { seen.push('other'); });
    )JS");
    run(event_dispatch_script("model-download-progress", R"({"modelId":"q","received":5})"));
    run(event_dispatch_script("model-download-progress", "not json"));
    run(event_dispatch_script("nobody\"listens", "1"));
    run("__TAMSEL__.unlisten('model-download-progress', ids[0]);");
    run(event_dispatch_script("model-download-progress", "2"));
    EXPECT_EQ(run("seen"), R"([{"event":"model-download-progress","id":1,"payload":{"modelId":"q","received":5}}])");
    // The failing listener twice (it stays subscribed), and the unreadable payload.
    EXPECT_EQ(run("logged.length"), "3");
    run("var r; __TAMSEL__.listen('x', 5).catch(function (e) { r = typeof e; });");
    EXPECT_EQ(run("r"), "\"string\"");
}

TEST_F(InjectedScript, SubscriptionsPassTheShellsAccessCheck) {
    run(R"JS(
      var got = [];
      var outcome = {};
      __TAMSEL__.listen('model-download-progress', function (e) { got.push(e.payload); })
        .then(function (id) { outcome.id = id; });
    )JS");
    EXPECT_EQ(run("sent"), R"(["{\"cmd\":\"plugin:event|listen\",\"args\":{\"event\":\"model-download-progress\"}}"])");
    run("__TAMSEL__.unlisten('model-download-progress', outcome.id).then(function (v) { outcome.unlistened = v; });");
    EXPECT_EQ(run("sent[1]"),
              R"("{\"cmd\":\"plugin:event|unlisten\",\"args\":{\"event\":\"model-download-progress\",\"id\":1}}")");
    EXPECT_EQ(run("'unlistened' in outcome && outcome.unlistened === undefined"), "true");

    // A subscription the shell refuses is removed again: its listener sees nothing.
    run(R"JS(
      nextReply = '{"ok":false,"error":"plugin:event|listen not allowed"}';
      __TAMSEL__.listen('refused', function (e) { got.push('refused'); })
        .catch(function (e) { outcome.refused = typeof e + ':' + e; });
      nextReply = '{"ok":true,"value":null}';
    )JS");
    run(event_dispatch_script("refused", "1"));
    EXPECT_EQ(run("outcome.refused"), R"("string:plugin:event|listen not allowed")");
    EXPECT_EQ(run("got"), "[]");
}

TEST_F(InjectedScript, DoesNothingInASubframe) {
    GObjectPtr<JSCContext> frame = adopt(jsc_context_new());
    std::string code = std::string(kFakeWebKit) + "globalThis.top = {};" + injected_script("{}") +
                       "typeof window.__TAMSEL__";
    GObjectPtr<JSCValue> value = adopt(jsc_context_evaluate(frame.get(), code.c_str(), code.size()));
    GCharPtr type(jsc_value_to_string(value.get()));
    EXPECT_STREQ(type.get(), "undefined");
}

}  // namespace
}  // namespace tamsel::shell
