// The page bridge: placed on the page by the shell before the page's own script runs.
// Page → host: one JSON text per message, {kind, id, ...}, posted to the host's message
// handler "brindlex_ipc". Host → page: calls to the frozen `window.__brindlex_host`
// object (settle, emit, dropPaths) whose arguments are JSON values. Settings of the
// platform come from `window.__brindlex_settings`, placed by the shell before this script.
(function () {
  'use strict';
  if (window.brindlex) return;

  var channel = (window.webkit && window.webkit.messageHandlers &&
                 window.webkit.messageHandlers.brindlex_ipc) ||
                (window.chrome && window.chrome.webview) || window.brindlex_ipc;

  var nextId = 1;
  var pending = new Map();     // call id -> {resolve, reject}
  var listeners = new Map();   // event name -> Map(listener id -> handler)
  var nextListener = 1;
  var dropPaths = [];          // full paths of the files in the latest drag, from the host
  // Settings the shell puts on the page before this script: the platform's double-click
  // time in milliseconds (absent when the shell cannot tell).
  var settings = window.__brindlex_settings || {};
  var doubleClickMs = Number(settings.doubleClickMs) > 0 ? Number(settings.doubleClickMs) : undefined;

  function post(kind, body) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        var msg = { kind: kind, id: id };
        for (var k in body) msg[k] = body[k];
        channel.postMessage(JSON.stringify(msg));
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }

  function baseName(p) {
    var i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
    return i < 0 ? p : p.slice(i + 1);
  }

  // Paths whose bytes are not UTF-8 come escaped: "\u0000bytes:", then the path with bad
  // bytes and "%" as %XX. The page shows them decoded (U+FFFD for each bad sequence) and
  // sends them back as they came.
  var PATH_ESCAPE_PREFIX = '\u0000bytes:';

  function pathText(p) {
    if (p.indexOf(PATH_ESCAPE_PREFIX) !== 0) return p;
    return new TextDecoder('utf-8').decode(pathBytes(p.slice(PATH_ESCAPE_PREFIX.length)));
  }

  // The bytes of text in which %XX stands for one byte.
  function pathBytes(text) {
    var encoder = new TextEncoder();
    var bytes = [];
    for (var i = 0; i < text.length;) {
      if (text.charAt(i) === '%' && /^[0-9A-Fa-f]{2}$/.test(text.slice(i + 1, i + 3))) {
        bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
        i += 3;
        continue;
      }
      var ch = String.fromCodePoint(text.codePointAt(i));
      encoder.encode(ch).forEach(function (b) { bytes.push(b); });
      i += ch.length;
    }
    return new Uint8Array(bytes);
  }

  // A path from its bytes: itself when they are UTF-8, else the escaped form.
  function pathFromBytes(bytes) {
    try {
      return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    } catch (err) {
      var out = PATH_ESCAPE_PREFIX;
      var hex = '0123456789ABCDEF';
      for (var i = 0; i < bytes.length;) {
        var n = utf8Length(bytes, i);
        if (n === 0 || bytes[i] === 0x25) {
          out += '%' + hex.charAt(bytes[i] >> 4) + hex.charAt(bytes[i] & 15);
          i += 1;
        } else {
          out += new TextDecoder('utf-8').decode(bytes.subarray(i, i + n));
          i += n;
        }
      }
      return out;
    }
  }

  // Length of the valid UTF-8 sequence at bytes[i], or 0.
  function utf8Length(bytes, i) {
    var c = bytes[i];
    var n = c < 0x80 ? 1 : (c >> 5) === 6 ? 2 : (c >> 4) === 14 ? 3 : (c >> 3) === 30 ? 4 : 0;
    if (n <= 1 || i + n > bytes.length) return n === 1 ? 1 : 0;
    try {
      new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(i, i + n));
      return n;
    } catch (err) {
      return 0;
    }
  }

  function pathForName(name) {
    for (var i = 0; i < dropPaths.length; i++)
      if (baseName(pathText(dropPaths[i])) === name) return dropPaths[i];
    return '';
  }

  var host = Object.freeze({
    settle: function (id, ok, value) {
      var p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    emit: function (event, payload) {
      var m = listeners.get(event);
      if (!m) return;
      Array.from(m.values()).forEach(function (handler) {
        try { handler({ event: event, payload: payload }); }
        catch (e) { console.error('event handler failed:', e); }
      });
    },
    dropPaths: function (paths) {
      dropPaths = Array.isArray(paths) ? paths.filter(function (p) { return typeof p === 'string'; }) : [];
    }
  });
  Object.defineProperty(window, '__brindlex_host', { value: host });

  function invoke(command, args) {
    return post('invoke', { cmd: String(command), args: args === undefined ? {} : args });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    var name = String(event);
    var id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(function unlisten() {
      var m = listeners.get(name);
      if (m) m.delete(id);
    });
  }

  function openDialog(options) {
    var o = options || {};
    var filters = Array.isArray(o.filters) ? o.filters.map(function (f) {
      return {
        name: String((f && f.name) || ''),
        extensions: Array.isArray(f && f.extensions) ? f.extensions.map(String) : []
      };
    }) : [];
    return post('dialog_open', { title: o.title == null ? '' : String(o.title), filters: filters });
  }

  function saveDialog(options) {
    var o = options || {};
    var filters = Array.isArray(o.filters) ? o.filters.map(function (f) {
      return {
        name: String((f && f.name) || ''),
        extensions: Array.isArray(f && f.extensions) ? f.extensions.map(String) : []
      };
    }) : [];
    return post('dialog_save', {
      title: o.title == null ? '' : String(o.title),
      defaultPath: o.defaultPath == null ? '' : String(o.defaultPath),
      filters: filters
    });
  }

  function openUrl(url) { return post('open_url', { url: String(url) }); }

  function pathForFile(file) {
    if (!file) return '';
    if (typeof file.path === 'string' && file.path) return file.path;
    return pathForName(String(file.name || ''));
  }

  Object.defineProperty(window, 'brindlex', {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      dialog: Object.freeze({ open: openDialog, save: saveDialog }),
      opener: Object.freeze({ openUrl: openUrl }),
      clipboard: Object.freeze({ writeText: function (text) { return post('clipboard_write', { text: String(text) }); } }),
      editCopy: function () { return post('edit_copy', {}); },
      pathForFile: pathForFile,
      doubleClickMs: doubleClickMs
    })
  });

  // Local paths named by a text/uri-list body ("file:///a%20b.csv" → "/a b.csv").
  function pathsFromUriList(text) {
    var out = [];
    String(text || '').split('\n').forEach(function (line) {
      line = line.trim();
      if (!line || line.charAt(0) === '#') return;
      try {
        var u = new URL(line);
        if (u.protocol === 'file:' && (u.host === '' || u.host === 'localhost')) out.push(pathFromBytes(pathBytes(u.pathname)));
      } catch (err) { /* not a URI */ }
    });
    return out;
  }

  // Dropped files carry their full path as `path` from the capture phase on, so the
  // page's own drop handler finds it there or through pathForFile.
  window.addEventListener('drop', function (e) {
    var dt = e.dataTransfer;
    if (!dt) return;
    var files = dt.files;
    if (files && files.length) {
      for (var i = 0; i < files.length; i++) {
        var p = pathForName(files[i].name);
        if (p) {
          try { Object.defineProperty(files[i], 'path', { value: p, configurable: true }); } catch (err) { /* a file that takes no property keeps its name only */ }
        }
      }
      return;
    }
    // WebKitGTK can hand a dropped file over with no File object (and hides its file: URI
    // from the page), so the page's drop handler finds nothing to load. The path the host
    // read from the drag goes to the page the way the native menu sends one, once the
    // page's own handler has run.
    var paths = [];
    try { paths = pathsFromUriList(dt.getData('text/uri-list')); } catch (err) { /* no readable list: the host's paths serve */ }
    if (!paths.length) paths = dropPaths.slice();
    dropPaths = [];
    if (!paths.length) return;
    e.preventDefault();
    setTimeout(function () { host.emit('menu://load-path', paths[0]); }, 0);
  }, true);

  // The opener's link rule: a primary-button click on a link that opens a new window, or
  // with Ctrl or Shift held, without Alt or Meta, that no other handler has taken, opens
  // the link with the system's default program, for http, https, mailto and tel only.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    var path = e.composedPath ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.tagName && n.tagName.toUpperCase() === 'A' && n.href) { a = n; break; }
    }
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (err) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    openUrl(url.href).catch(function (err) { console.error('open link failed:', err); });
  });
})();
