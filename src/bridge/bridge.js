// Relay installed at the start of every document of the hidden bridge pages. It opens sockets,
// fetches and reads cookies for the native side and reports back through `bridge_event`. It only
// relays: no logging, no decisions, no state beyond the open sockets and streams.
// The native side appends the call with the list of service host names: `(["host", ...]);`
(function (hosts) {
  "use strict";
  if (window.__kivo) return;
  var host = location.hostname;
  if (!host || hosts.indexOf(host) < 0) return;
  var shell = window.kivo;
  if (!shell || typeof shell.invoke !== "function") return;
  var invoke = shell.invoke.bind(shell);
  // The shell's fire-and-forget call, where it has one: no answer travels back, so an event
  // costs one message instead of a round trip, and the shell keeps them in order.
  var post = typeof shell.post === "function" ? shell.post.bind(shell) : null;
  // The program's direct line, where its web-process extension gave this page one: a page
  // message as text, straight to the program, false once the line is gone.
  var line = typeof window.__kivoLine === "function" ? window.__kivoLine : null;
  var realFetch = window.fetch.bind(window);
  var decoder = new TextDecoder();

  var chain = Promise.resolve();
  var sockets = new Map();
  var streams = new Map();

  // One queue for every event, so the native side sees them one at a time, in order. `viaApi`:
  // by the page API even where the line is.
  function emit(ev, viaApi) {
    if (line && !viaApi) {
      try {
        if (line(JSON.stringify({ invoke: "bridge_event", args: { ev: ev } }))) return;
      } catch (e) {
        // Falls back to the page API below.
      }
    }
    if (post) {
      try {
        post("bridge_event", { ev: ev });
      } catch (e) {
        // A failed delivery stops nothing.
      }
      return;
    }
    chain = chain
      .then(function () {
        return invoke("bridge_event", { ev: ev });
      })
      .catch(function () {});
  }

  // The engine's own codecs where it has them (far cheaper than a loop per byte).
  function toB64(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    var s = "";
    for (var i = 0; i < bytes.length; i += 32768)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    return btoa(s);
  }

  function fromB64(b64) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(b64);
    var s = atob(b64);
    var out = new Uint8Array(s.length);
    for (var i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function done(id, head, body) {
    return { t: "fetch-done", id: id, status: head.status, ct: head.ct, cf: head.cf, body: body };
  }

  var relay = {
    wsOpen: function (id, url, protocols) {
      var ws;
      try {
        ws = protocols && protocols.length ? new WebSocket(url, protocols) : new WebSocket(url);
      } catch (e) {
        emit({ t: "ws-close", id: id, code: 0, opened: false });
        return;
      }
      ws.binaryType = "arraybuffer";
      var rec = { ws: ws, queue: [], opened: false };
      sockets.set(id, rec);
      ws.onopen = function () {
        rec.opened = true;
        var q = rec.queue;
        rec.queue = [];
        for (var i = 0; i < q.length; i++) ws.send(q[i]);
        emit({ t: "ws-open", id: id });
      };
      ws.onmessage = function (e) {
        var text = typeof e.data === "string" ? e.data : decoder.decode(new Uint8Array(e.data));
        emit({ t: "ws-msg", id: id, text: text });
      };
      ws.onclose = function (e) {
        if (sockets.get(id) === rec) sockets.delete(id);
        emit({ t: "ws-close", id: id, code: e.code, opened: rec.opened });
      };
    },

    // A binary frame comes as base64 text, or as bytes down the direct line.
    wsSend: function (id, str, bin) {
      var rec = sockets.get(id);
      if (!rec) return;
      var msg = bin === null || bin === undefined ? str : typeof bin === "string" ? fromB64(bin) : bin;
      var state = rec.ws.readyState;
      if (state === WebSocket.OPEN && rec.opened) rec.ws.send(msg);
      else if (state === WebSocket.CONNECTING) rec.queue.push(msg);
      // Closing or closed: dropped.
    },

    wsClose: function (id) {
      var rec = sockets.get(id);
      if (rec) rec.ws.close();
    },

    fetch: function (id, url, init, stream) {
      var opts = Object.assign({ credentials: "include", cache: "no-store" }, init || {});
      (async function () {
        var r = await realFetch(url, opts);
        var head = {
          status: r.status,
          ct: r.headers.get("content-type") || "",
          cf: !!r.headers.get("cf-mitigated"),
        };
        if (!stream || r.status < 200 || r.status > 299 || !r.body) {
          emit(done(id, head, await r.text()));
          return;
        }
        var ctl = { stop: false };
        streams.set(id, ctl);
        var reader = r.body.getReader();
        while (!ctl.stop) {
          var part = await reader.read();
          if (part.done) break;
          if (part.value && part.value.length)
            emit({ t: "fetch-chunk", id: id, b64: toB64(part.value) });
        }
        if (ctl.stop) reader.cancel().catch(function () {});
        streams.delete(id);
        emit(done(id, head, ""));
      })().catch(function () {
        streams.delete(id);
        emit({ t: "fetch-done", id: id, status: 0, ct: "", cf: false, body: "" });
      });
    },

    abort: function (id) {
      var ctl = streams.get(id);
      if (ctl) ctl.stop = true;
    },

    cookie: function (id, name) {
      var value = "";
      var entries = document.cookie ? document.cookie.split("; ") : [];
      for (var i = 0; i < entries.length; i++) {
        if (entries[i].indexOf(name + "=") === 0) {
          value = decodeURIComponent(entries[i].slice(name.length + 1));
          break;
        }
      }
      emit(done(id, { status: 200, ct: "text/plain", cf: false }, value));
    },
  };

  // Configurable: where this world is the page's own (WebView2 has no other), the shell takes
  // the relay out of the page's reach again once it is defined.
  Object.defineProperty(window, "__kivo", { value: Object.freeze(relay), configurable: true });
  // Whether the events go down the direct line: the program says so in its debug log.
  // "ready" takes the page API, which reaches the program in order with the page's loads: so a
  // "ready" from a document that is being replaced is told from the new document's.
  emit(line ? { t: "ready", line: true } : { t: "ready" }, true);
})
