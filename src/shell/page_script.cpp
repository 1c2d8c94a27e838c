#include "shell/page_script.hpp"

#include "core/uuid.hpp"

namespace kavex::shell {

namespace {

// Calls travel as one JSON text each ({"key", "cmd", "args"} or {"key", "cmd", "bytes"}); the reply
// is the text {"ok": value} or {"err": text}, so a rejection carries the native error text unchanged.
// "key" is the launch's frame key, which only this closure holds: every frame sees the message
// handler, and WebKit does not say which frame posted.
// Pushes come as (kind, key, json text[, page token]): JSON.parse, not a JS literal, so "__proto__" stays a key.
constexpr std::string_view kScriptHead = R"JS((() => {
  'use strict';
  const frameKey = )JS";

constexpr std::string_view kScriptBody = R"JS(;
  if (window.__KAVEX__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers ? handlers.kavex : undefined;
  if (!port) return;
  const post = port.postMessage.bind(port);
  // Taken now, and the key is never handed to it: a script of another frame that replaced
  // JSON.stringify or added a toJSON to Object.prototype later would see the message it is given.
  const stringify = JSON.stringify;
  const head = '{"key":' + stringify(frameKey) + ',"cmd":';
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  // Tells this page's channels from those of an earlier page that reused the same numbers.
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);

  function encode(cmd, args) {
    const name = String(cmd);
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return head + stringify(name) + ',"bytes":' + stringify(Array.from(bytes)) + '}';
    }
    const text = stringify(args === undefined || args === null ? {} : args);
    // A function or symbol has no JSON form: sent without arguments, as an object member would be.
    return head + stringify(name) + (text === undefined ? '' : ',"args":' + text) + '}';
  }

  function invoke(cmd, args) {
    let text;
    try {
      text = encode(cmd, args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return post(text).then((reply) => {
      const answer = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      throw answer.err;
    });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    let forEvent = listeners.get(name);
    if (!forEvent) listeners.set(name, (forEvent = new Map()));
    forEvent.set(id, handler);
    const unlisten = () => {
      const current = listeners.get(name);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) listeners.delete(name);
      invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
    };
    return invoke('plugin:event|listen', { event: name, handler: id }).then(
      () => unlisten,
      (err) => {
        forEvent.delete(id);
        throw err;
      },
    );
  }

  function openWithSystem(path, openWith) {
    return invoke('plugin:shell|open', { path, with: openWith === undefined ? null : openWith }).then(() => undefined);
  }

  function createChannel(onmessage) {
    const id = nextId++;
    const channel = {
      onmessage,
      toJSON() {
        return { __kavexChannel: id, page };
      },
    };
    Object.defineProperty(channel, 'id', { value: id, enumerable: true });
    channels.set(id, channel);
    return channel;
  }

  function push(kind, key, json, token) {
    const value = JSON.parse(json);
    if (kind === 'event') {
      const forEvent = listeners.get(key);
      if (!forEvent) return;
      for (const [id, handler] of Array.from(forEvent)) {
        try {
          handler({ event: key, id, payload: value });
        } catch (e) {
          console.error(e);
        }
      }
    } else if (kind === 'channel' && token === page) {
      const channel = channels.get(key);
      if (channel && typeof channel.onmessage === 'function') channel.onmessage(value);
    }
  }

  // A page brought back from the history: the shell forgot its subscriptions when the other page
  // loaded, so they are made again, or every listen would go quietly dead.
  addEventListener('pageshow', (e) => {
    if (!e.persisted) return;
    for (const [name, forEvent] of listeners) {
      for (const id of forEvent.keys()) invoke('plugin:event|listen', { event: name, handler: id }).catch(() => {});
    }
  });

  const fixed = (value) => ({ value, writable: false, enumerable: false, configurable: false });
  Object.defineProperty(window, '__KAVEX_PUSH__', fixed(push));
  Object.defineProperty(window, '__KAVEX__', fixed(Object.freeze({ invoke, listen, openWithSystem, createChannel })));
})();
)JS";

}  // namespace

std::string new_frame_key() {
  // Two version-4 UUIDs: 244 random bits from the system's random source.
  std::string key;
  for (int i = 0; i < 2; ++i) {
    for (char c : core::new_uuid_v4()) {
      if (c != '-') key += c;
    }
  }
  return key;
}

std::string page_script(std::string_view frame_key) {
  std::string script(kScriptHead);
  script += '\'';
  script += frame_key;  // hex digits only: nothing to escape
  script += '\'';
  script += kScriptBody;
  return script;
}

}  // namespace kavex::shell
