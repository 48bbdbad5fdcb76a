/*
 * Builds the page-side script as text from three pieces joined in this order: a fixed head that
 * captures the builtins into locals, a few generated lines (the message size limit, the too-large
 * error and the OS object), and a fixed tail that defines invoke, listen, unlisten and the hidden
 * event entry. The head ends with a complete statement, but the generated part leaves a `freeze(`
 * call open that the tail's first characters close, so no piece is valid script on its own.
 * event_dispatch_script makes a separate one-line script that calls the hidden entry; its guard
 * makes the call do nothing where the injected script returned early and never defined the entry.
 */
#include "injected_script.h"

#include "channel_protocol.h"

namespace tamsel::shell {

namespace {

// Every builtin the script relies on is captured when it runs, before the
// page's scripts, so that later changes to the page's globals cannot redirect
// the channel.
constexpr std::string_view kScriptHead = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tamsel;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var PromiseType = Promise;
  var MapType = Map;
  var arrayFrom = Array.from;
  var consoleError = console.error.bind(console);
  var apply = Reflect.apply;
  var fetchFn = typeof fetch === 'function' ? fetch.bind(window) : null;
  var responseJson = typeof Response === 'function' ? Response.prototype.json : null;
  var getReader = typeof ReadableStream === 'function' ? ReadableStream.prototype.getReader : null;
  var readChunk = typeof ReadableStreamDefaultReader === 'function' ? ReadableStreamDefaultReader.prototype.read : null;
  var Decoder = typeof TextDecoder === 'function' ? TextDecoder : null;
  var decode = Decoder && Decoder.prototype.decode;
  var push = Array.prototype.push;
  var join = Array.prototype.join;
)JS";

// Opens with ");" to close the `var os = freeze(` call that injected_script leaves open. invoke
// rejects before posting when the UTF-16 length already exceeds the byte limit, since each unit
// encodes to at least one byte. A reply then takes one of four shapes, checked in order: an error
// is thrown, `text` is returned as it is, `fetch` is read from the parked address, and otherwise
// `json` is parsed once. listen registers the handler before the shell answers and deletes it
// again if the shell refuses.
constexpr std::string_view kScriptTail = R"JS();

  function messageOf(e) {
    return e && typeof e.message === 'string' ? e.message : String(e);
  }

  function invoke(cmd, args) {
    var text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return PromiseType.reject(messageOf(e));
    }
    // Every UTF-16 unit takes at least one byte: the shell would refuse it.
    if (text.length > MAX_MESSAGE_BYTES) return PromiseType.reject(TOO_LARGE);
    var name = String(cmd);
    // The reply is the shell's object: a JSON value to parse once, a string
    // handed over as it is, a large answer parked at an address, or an error.
    return post(text).then(function (reply) {
      if (reply.ok !== true) throw reply.error;
      if (typeof reply.text === 'string') return reply.text;
      if (typeof reply.fetch === 'string') return readParked(reply, name);
      try {
        return parse(reply.json);
      } catch (e) {
        throw notJson(name);
      }
    }, function (e) {
      throw messageOf(e);
    });
  }

  function notJson(name) {
    return 'command ' + name + ' answered with text that is not JSON';
  }

  // A large answer waits in the shell at a one-time address of the page's own
  // scheme. A text is decoded piece by piece as its bytes arrive (the shell
  // sends it behind a byte-order mark, which the decoder drops), so that the
  // page never holds the bytes and the text at once; JSON is parsed straight
  // from the bytes.
  function readParked(reply, name) {
    var unreadable = 'command ' + name + ': the answer could not be fetched';
    if (!fetchFn || !responseJson || !getReader || !readChunk || !Decoder) return PromiseType.reject(unreadable);
    return fetchFn(reply.fetch, { cache: 'no-store' }).then(function (response) {
      if (!response.ok) throw unreadable;
      if (reply.kind !== 'text') {
        return apply(responseJson, response, []).then(null, function () {
          throw notJson(name);
        });
      }
      var reader = apply(getReader, response.body, []);
      var decoder = new Decoder('utf-8');
      var parts = [];
      function next() {
        return apply(readChunk, reader, []).then(function (chunk) {
          if (chunk.done) {
            apply(push, parts, [apply(decode, decoder, [])]);
            return apply(join, parts, ['']);
          }
          apply(push, parts, [apply(decode, decoder, [chunk.value, { stream: true }])]);
          return next();
        });
      }
      return next().then(null, function () {
        throw unreadable;
      });
    }, function () {
      throw unreadable;
    });
  }

  var listeners = new MapType();
  var nextId = 1;

  // A listener is in place at once, so that no event sent while the shell
  // answers is lost; the shell's access check then admits the subscription,
  // or the listener is removed again and the promise rejects.
  function listen(event, handler) {
    if (typeof handler !== 'function') return PromiseType.reject('listen: the handler is not a function');
    var name = String(event);
    var id = nextId++;
    var forEvent = listeners.get(name);
    if (!forEvent) {
      forEvent = new MapType();
      listeners.set(name, forEvent);
    }
    forEvent.set(id, handler);
    return invoke('plugin:event|listen', { event: name }).then(function () {
      return id;
    }, function (e) {
      forEvent.delete(id);
      throw e;
    });
  }

  // The listener is gone at once; the promise settles with the shell's answer.
  function unlisten(event, id) {
    var name = String(event);
    var forEvent = listeners.get(name);
    if (forEvent) forEvent.delete(id);
    return invoke('plugin:event|unlisten', { event: name, id: id }).then(function () {});
  }

  function dispatch(event, payloadText) {
    var forEvent = listeners.get(event);
    if (!forEvent || forEvent.size === 0) return;
    var payload;
    try {
      payload = parse(payloadText);
    } catch (e) {
      consoleError('tamsel: unreadable payload of event ' + event, e);
      return;
    }
    arrayFrom(forEvent.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (e) {
        consoleError('tamsel: listener of event ' + event + ' failed', e);
      }
    });
  }

  define(window, '__TAMSEL_EVENT__', { value: dispatch, writable: false, configurable: false, enumerable: false });
  define(window, '__TAMSEL__', {
    value: freeze({ invoke: invoke, listen: listen, unlisten: unlisten, os: os }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

}  // namespace

// os_json is pasted in unescaped between `freeze(` and `)`, so it must be one JSON object built by
// code, such as os_facts_json; any other text would run as script.
std::string injected_script(std::string_view os_json) {
    std::string script(kScriptHead);
    // std::to_string writes the limit as a plain decimal literal that the tail compares with
    // `text.length`.
    script += "  var MAX_MESSAGE_BYTES = " + std::to_string(kMaxMessageBytes) + ";\n";
    // Sent as a JSON string literal, so quotes in the message cannot end the script's string
    // early; invoke rejects with exactly this text.
    script += "  var TOO_LARGE = " + json_string_literal(kMessageTooLargeError) + ";\n";
    // The variable stays open here; the OS object follows, and the tail's leading ");" closes the
    // call.
    script += "  var os = freeze(";
    script += os_json;
    script += kScriptTail;
    return script;
}

// Both values become string literals, and dispatch parses the payload text again with JSON.parse,
// so json_payload must itself be JSON text. For event "x" with payload 1 the script calls
// `window.__TAMSEL_EVENT__("x","1")`. An unparsable payload is only logged, and no listener runs.
std::string event_dispatch_script(std::string_view event, std::string_view json_payload) {
    return "window.__TAMSEL_EVENT__ && window.__TAMSEL_EVENT__(" + json_string_literal(event) + "," +
           json_string_literal(json_payload) + ");";
}

}  // namespace tamsel::shell
