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

// The stand-in answers every message with the reply object stored in
// `nextReply` (or rejects when `nextFailure` is set) and keeps what was sent.
// Parked answers are fetched from `parked` (address -> {status, chunks}),
// through stand-ins of the engine's fetch, stream reader and decoder.
constexpr const char* kFakeWebKit = R"JS(
  var window = globalThis;
  globalThis.top = globalThis;
  var sent = [];
  var logged = [];
  var nextReply = { ok: true, json: 'null' };
  var nextFailure = null;
  console.error = function () { logged.push(Array.prototype.join.call(arguments, ' ')); };
  globalThis.webkit = { messageHandlers: { tamsel: { postMessage: function (text) {
    sent.push(text);
    return nextFailure ? Promise.reject(new Error(nextFailure)) : Promise.resolve(nextReply);
  } } } };

  var parked = {};
  var fetched = [];
  function ReadableStreamDefaultReader(chunks) { this.chunks = chunks.slice(); }
  ReadableStreamDefaultReader.prototype.read = function () {
    var chunk = this.chunks.shift();
    if (chunk instanceof Error) return Promise.reject(chunk);
    return Promise.resolve(chunk === undefined ? { done: true } : { done: false, value: chunk });
  };
  function ReadableStream(chunks) { this.chunks = chunks; }
  ReadableStream.prototype.getReader = function () { return new ReadableStreamDefaultReader(this.chunks); };
  function Response(entry) { this.ok = entry.status === 200; this.body = new ReadableStream(entry.chunks); this.entry = entry; }
  Response.prototype.json = function () {
    var text = this.entry.chunks.join('');
    return new Promise(function (resolve) { resolve(JSON.parse(text)); });
  };
  // Chunks are strings here; the decoder drops one leading mark, as the real one does.
  function TextDecoder() { this.first = true; }
  TextDecoder.prototype.decode = function (chunk) {
    if (chunk === undefined) return '';
    var text = this.first && chunk.charCodeAt(0) === 0xFEFF ? chunk.slice(1) : chunk;
    this.first = false;
    return text;
  };
  globalThis.fetch = function (address, init) {
    fetched.push(address + ' ' + init.cache);
    var entry = parked[address];
    delete parked[address];
    return entry ? Promise.resolve(new Response(entry)) : Promise.reject(new TypeError('Load failed'));
  };
)JS";

class InjectedScript : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = adopt(jsc_context_new());
        run(kFakeWebKit);
        // This JSON becomes __TAMSEL__.os, which the redirect test reads back unchanged.
        run(injected_script(R"({"platform":"linux","arch":"x86_64","version":"6.1","locale":null})"));
    }

    // Runs `code`; pending promise jobs have run when this returns.
    std::string run(const std::string& code) {
        // The result is converted to JSON text. An exception turns into a test failure and is
        // cleared, so the next run in the same context starts clean.
        GObjectPtr<JSCValue> value = adopt(jsc_context_evaluate(ctx_.get(), code.c_str(), code.size()));
        if (JSCException* e = jsc_context_get_exception(ctx_.get())) {
            ADD_FAILURE() << "script failed: " << jsc_exception_get_message(e);
            jsc_context_clear_exception(ctx_.get());
            return {};
        }
        // jsc_value_to_json gives null for a value with no JSON form, such as undefined, so the
        // word undefined is returned instead.
        GCharPtr json(jsc_value_to_json(value.get(), 0));
        return json ? json.get() : "undefined";
    }

    GObjectPtr<JSCContext> ctx_;
};

TEST_F(InjectedScript, InvokeSendsJsonTextAndUnwrapsTheReply) {
    run(R"JS(
      var results = {};
      nextReply = { ok: true, json: '{"z":1,"a":[true]}' };
      __TAMSEL__.invoke('get_system_diagnostics').then(function (v) { results.value = Object.keys(v).join(); });
      nextReply = { ok: true, text: '{"not":"parsed"}' };
      __TAMSEL__.invoke('plugin:fs|read_text_file', { path: '/a' }).then(function (v) { results.text = v; });
      nextReply = { ok: false, error: 'Modello non trovato' };
      __TAMSEL__.invoke('start_managed_runtime', { modelId: 'x' })
        .catch(function (e) { results.error = typeof e + ':' + e; });
      nextReply = { ok: true, json: '{unquoted:1}' };
      __TAMSEL__.invoke('broken').catch(function (e) { results.notJson = e; });
      nextFailure = 'channel closed';
      __TAMSEL__.invoke('get_managed_models').catch(function (e) { results.failed = typeof e + ':' + e; });
      nextFailure = null;
      var cyclic = {}; cyclic.self = cyclic;
      __TAMSEL__.invoke('x', cyclic).catch(function (e) { results.unsendable = typeof e; });
    )JS");
    EXPECT_EQ(run("[results.value, results.text, results.error, results.notJson, results.failed, results.unsendable]"),
              R"(["z,a","{\"not\":\"parsed\"}","string:Modello non trovato",)"
              R"("command broken answered with text that is not JSON","string:channel closed","string"])");
    // Omitted args are sent as an empty object. The cyclic call is missing from sent, so only five
    // messages went out.
    EXPECT_EQ(run("sent"), R"(["{\"cmd\":\"get_system_diagnostics\",\"args\":{}}",)"
                           R"("{\"cmd\":\"plugin:fs|read_text_file\",\"args\":{\"path\":\"/a\"}}",)"
                           R"("{\"cmd\":\"start_managed_runtime\",\"args\":{\"modelId\":\"x\"}}",)"
                           R"("{\"cmd\":\"broken\",\"args\":{}}",)"
                           R"("{\"cmd\":\"get_managed_models\",\"args\":{}}"])");
}

// The string alone is kMaxMessageBytes long. With the cmd and args wrapper added, the message is
// over the limit and is rejected with kMessageTooLargeError.
TEST_F(InjectedScript, AMessageOverTheLimitIsRefusedBeforePosting) {
    run("var r; __TAMSEL__.invoke('x', { s: 'a'.repeat(" + std::to_string(kMaxMessageBytes) +
        ") }).catch(function (e) { r = e; });");
    EXPECT_EQ(run("r"), nlohmann::json(kMessageTooLargeError).dump());
    // Nothing reached the handler, so the size is checked before postMessage.
    EXPECT_EQ(run("sent.length"), "0");
}

TEST_F(InjectedScript, ParkedAnswersAreFetchedOnceAndDecodedInPieces) {
    run(R"JS(
      var got = {};
      parked['tamsel://localhost/.reply/t'] = { status: 200, chunks: ['\uFEFF\uFEFFprimo ', 'pezzo'] };
      nextReply = { ok: true, kind: 'text', fetch: 'tamsel://localhost/.reply/t' };
      __TAMSEL__.invoke('plugin:fs|read_text_file', { path: '/big' }).then(function (v) { got.text = v; });
      parked['tamsel://localhost/.reply/j'] = { status: 200, chunks: ['{"n":', '[1,2]}'] };
      nextReply = { ok: true, kind: 'json', fetch: 'tamsel://localhost/.reply/j' };
      __TAMSEL__.invoke('list').then(function (v) { got.json = v; });
      parked['tamsel://localhost/.reply/bad'] = { status: 200, chunks: ['{oops'] };
      nextReply = { ok: true, kind: 'json', fetch: 'tamsel://localhost/.reply/bad' };
      __TAMSEL__.invoke('bad').catch(function (e) { got.bad = e; });
      parked['tamsel://localhost/.reply/cut'] = { status: 200, chunks: ['inizio', new Error('reset')] };
      nextReply = { ok: true, kind: 'text', fetch: 'tamsel://localhost/.reply/cut' };
      __TAMSEL__.invoke('cut').catch(function (e) { got.cut = e; });
      parked['tamsel://localhost/.reply/gone'] = { status: 404, chunks: [] };
      nextReply = { ok: true, kind: 'text', fetch: 'tamsel://localhost/.reply/gone' };
      __TAMSEL__.invoke('gone').catch(function (e) { got.gone = e; });
      nextReply = { ok: true, kind: 'text', fetch: 'tamsel://localhost/.reply/never' };
      __TAMSEL__.invoke('never').catch(function (e) { got.never = e; });
    )JS");
    // The shell's mark goes; a mark the text begins with stays.
    EXPECT_EQ(run("got.text"), "\"\xEF\xBB\xBFprimo pezzo\"");
    // The JSON body is split across chunks and is parsed only once all of them are joined.
    EXPECT_EQ(run("got.json"), R"({"n":[1,2]})");
    // A fetched body that is not JSON gets the same message as an inline reply that is not JSON.
    EXPECT_EQ(run("got.bad"), R"("command bad answered with text that is not JSON")");
    for (const char* name : {"cut", "gone", "never"}) {
        EXPECT_EQ(run(std::string("got.") + name),
                  "\"command " + std::string(name) + ": the answer could not be fetched\"");
    }
    EXPECT_EQ(run("fetched[0]"), R"("tamsel://localhost/.reply/t no-store")");
}

// The page tries to replace __TAMSEL__, its invoke, an os field, JSON.stringify and the message
// handler, and then calls invoke.
TEST_F(InjectedScript, ThePageCannotRedirectTheChannel) {
    run(R"JS(
      var before = __TAMSEL__;
      try { window.__TAMSEL__ = {}; } catch (e) {}
      try { __TAMSEL__.invoke = null; } catch (e) {}
      try { __TAMSEL__.os.platform = 'win'; } catch (e) {}
      JSON.stringify = function () { return 'tampered'; };
      webkit.messageHandlers.tamsel = {
        postMessage: function () { return Promise.resolve({ ok: true, json: '"forged"' }); },
      };
      var got;
      __TAMSEL__.invoke('x', { a: 1 }).then(function (v) { got = v; });
    )JS");
    // The object and its invoke survive, and os keeps the values given at load time.
    EXPECT_EQ(run("before === __TAMSEL__ && typeof __TAMSEL__.invoke"), "\"function\"");
    EXPECT_EQ(run("__TAMSEL__.os"), R"({"platform":"linux","arch":"x86_64","version":"6.1","locale":null})");
    EXPECT_EQ(run("sent"), R"(["{\"cmd\":\"x\",\"args\":{\"a\":1}}"])");
    EXPECT_EQ(run("got"), "null");
}

// Two listeners are attached to the progress event and one to another event.
TEST_F(InjectedScript, EventsReachTheirListenersUntilUnlisten) {
    run(R"JS(
      var seen = [];
      var ids = [];
      __TAMSEL__.listen('model-download-progress', function (e) { seen.push(e); })
        .then(function (id) { ids.push(id); });
      __TAMSEL__.listen('model-download-progress', function () { throw new Error('listener bug'); });
      __TAMSEL__.listen('other', function (e) { seen.push('other'); });
    )JS");
    // This object payload reaches the first listener wrapped with the event name and subscription
    // id 1. The throwing listener's error is logged without stopping delivery.
    run(event_dispatch_script("model-download-progress", R"({"modelId":"q","received":5})"));
    // A payload that is not JSON reaches no listener and is logged once.
    run(event_dispatch_script("model-download-progress", "not json"));
    // A name containing a quote that nobody listens to must run without a script error.
    run(event_dispatch_script("nobody\"listens", "1"));
    run("__TAMSEL__.unlisten('model-download-progress', ids[0]);");
    // After unlisten only the throwing listener is left, so seen gains nothing and logged gains
    // its second entry.
    run(event_dispatch_script("model-download-progress", "2"));
    EXPECT_EQ(run("seen"), R"([{"event":"model-download-progress","id":1,"payload":{"modelId":"q","received":5}}])");
    // The failing listener twice (it stays subscribed), and the unreadable payload.
    EXPECT_EQ(run("logged.length"), "3");
    // A listener that is not a function makes listen reject with a string.
    run("var r; __TAMSEL__.listen('x', 5).catch(function (e) { r = typeof e; });");
    EXPECT_EQ(run("r"), "\"string\"");
}

// listen posts plugin:event|listen with only the event name. unlisten posts the id that listen
// resolved with, here 1, and resolves to undefined.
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
      nextReply = { ok: false, error: 'plugin:event|listen not allowed' };
      __TAMSEL__.listen('refused', function (e) { got.push('refused'); })
        .catch(function (e) { outcome.refused = typeof e + ':' + e; });
      nextReply = { ok: true, json: 'null' };
    )JS");
    // The refused subscription was taken out again, so this dispatch reaches no one and got stays
    // empty.
    run(event_dispatch_script("refused", "1"));
    EXPECT_EQ(run("outcome.refused"), R"("string:plugin:event|listen not allowed")");
    EXPECT_EQ(run("got"), "[]");
}

// A separate context replaces top with another object, so the script sees itself in a subframe and
// defines no __TAMSEL__.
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
