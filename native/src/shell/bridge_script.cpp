/*
 * Builds the two pieces of JavaScript a backend runs in the page: the bridge itself, injected once
 * per document, and the call that hands it a batch. In the page, a call takes the next number,
 * keeps its promise's two functions under that number and posts one JSON text holding the secret,
 * the document's mark, the number, the command and its arguments. The receive function takes the
 * batch apart: an item starting with 0 settles the waiting call of that number if the mark
 * matches, and other items go to the listeners of their event. Batches that arrive before the
 * bridge script has run find no receive function.
 */
#include "shell/bridge_script.h"

#include "base/json.h"

namespace tolvane::shell {

namespace {

// Kept small and dependency-free: it runs before anything else in every page load.
constexpr std::string_view script = R"JS((() => {
  'use strict';
  if (window.__TOLVANE__) return;
  const SECRET = __SECRET__;
  // This document's own mark on its calls; answers that carry another belong to a document that
  // was here before a reload.
  const NONCE = Array.from(crypto.getRandomValues(new Uint32Array(4)), (v) => v.toString(36)).join('');
  const post = (text) => { __POST__; };
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  // The host reads no message nested deeper than this (brackets outside texts, as it counts).
  const nestsTooDeep = (text) => {
    let depth = 0;
    let inText = false;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (inText) {
        if (c === 92) i++;
        else if (c === 34) inText = false;
      } else if (c === 34) {
        inText = true;
      } else if (c === 91 || c === 123) {
        if (++depth > __DEPTH__) return true;
      } else if (c === 93 || c === 125) {
        depth--;
      }
    }
    return false;
  };
  const call = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    let text;
    try {
      text = JSON.stringify({ s: SECRET, n: NONCE, id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      pending.delete(id);
      reject(String(e && e.message || e));
      return;
    }
    // In bytes of UTF-8, as the host counts (JSON.stringify escapes unpaired surrogates, so the
    // text is well-formed); only a text near the limit needs counting.
    if (text.length > __MAX__ || (text.length * 3 > __MAX__ && new TextEncoder().encode(text).length > __MAX__)) {
      pending.delete(id);
      reject('The arguments of ' + String(cmd) + ' are too large to send.');
      return;
    }
    if (text.length > 2 * __DEPTH__ && nestsTooDeep(text)) {
      pending.delete(id);
      reject('The arguments of ' + String(cmd) + ' are nested too deeply to send.');
      return;
    }
    try { post(text); } catch (e) { pending.delete(id); reject(String(e && e.message || e)); }
  });
  const shell = (name, args) => call('shell:' + name, args || {});

  const deliver = (name, payload) => {
    const set = listeners.get(name);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({ event: name, payload }); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const listen = (name, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen needs a function');
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (e) => handler(e);
    listeners.get(name).add(entry);
    return Promise.resolve(() => { const set = listeners.get(name); if (set) set.delete(entry); });
  };

  Object.defineProperty(window, '__TOLVANE_RECEIVE__', {
    value: (text) => {
      for (const item of JSON.parse(text)) {
        if (item[0] === 0) {
          if (item[4] !== NONCE) continue;
          const waiter = pending.get(item[1]);
          if (!waiter) continue;
          pending.delete(item[1]);
          if (item[2]) waiter.resolve(item[3]); else waiter.reject(item[3]);
        } else {
          deliver(item[1], item[2]);
        }
      }
    },
  });

  const query = (name) => () => shell('window.' + name);
  const api = {
    core: { invoke: call },
    event: {
      listen,
      emit: (name, payload) => { deliver(String(name), payload); return Promise.resolve(); },
      emitTo: (target, name, payload) => {
        if (target === 'main' || (target && target.label === 'main')) deliver(String(name), payload);
        return Promise.resolve();
      },
    },
    window: {
      label: 'main',
      onThemeChanged: (handler) => listen('tolvane://theme-changed', handler),
      startDragging: query('start_dragging'),
      toggleMaximize: query('toggle_maximize'),
    },
    path: {
      join: (...parts) => shell('path.join', { parts }),
      resolve: (...parts) => shell('path.resolve', { parts }),
      normalize: (path) => shell('path.normalize', { path }),
      basename: (path, ext) => shell('path.basename', { path, ext: ext === undefined ? null : ext }),
      dirname: (path) => shell('path.dirname', { path }),
      extname: (path) => shell('path.extname', { path }),
      isAbsolute: (path) => shell('path.is_absolute', { path }),
    },
    dialog: {
      open: (options = {}) => shell('dialog.open', options),
      save: (options = {}) => shell('dialog.save', options),
      message: (text, options = {}) => shell('dialog.message', { ...options, text: String(text) }),
      ask: (text, options = {}) => shell('dialog.ask', { ...options, text: String(text) }),
      confirm: (text, options = {}) => shell('dialog.confirm', { ...options, text: String(text) }),
    },
    notification: {
      notify: (title, body) => shell('notification.notify', { title: String(title), body: String(body) }),
    },
    opener: {
      openUrl: (url) => shell('opener.open_url', { url }),
      openPath: (path) => shell('opener.open_path', { path }),
      revealItemInDir: (path) => shell('opener.reveal_item', { path }),
    },
  };
  for (const q of ['title', 'theme', 'innerSize', 'outerSize', 'innerPosition', 'outerPosition',
                   'scaleFactor', 'isMaximized', 'isMinimized', 'isFullscreen', 'isFocused',
                   'isVisible', 'isResizable', 'isDecorated', 'isMaximizable', 'isMinimizable',
                   'isClosable', 'cursorPosition', 'currentMonitor', 'primaryMonitor',
                   'availableMonitors']) {
    api.window[q] = query(q.replace(/[A-Z]/g, (c) => '_' + c.toLowerCase()));
  }
  for (const [key, dir] of [['downloadDir', 'download'], ['homeDir', 'home'], ['desktopDir', 'desktop'],
                            ['documentDir', 'document'], ['pictureDir', 'picture'], ['videoDir', 'video'],
                            ['audioDir', 'audio'], ['resourceDir', 'resource']]) {
    api.path[key] = () => shell('path.dir', { dir });
  }
  const freeze = (o) => { for (const v of Object.values(o)) if (v && typeof v === 'object') freeze(v); return Object.freeze(o); };
  Object.defineProperty(window, '__TOLVANE__', { value: freeze(api), enumerable: true });

  // Drag region: a primary press on the element itself (not a child) moves the window; a double
  // click toggles maximized.
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-tolvane-drag-region')) return;
    e.preventDefault();
    (e.detail === 2 ? shell('window.toggle_maximize') : shell('window.start_dragging')).catch(() => {});
  }, true);
})();
)JS";

// Changes text in place, at each occurrence, since some placeholders stand in the script more than
// once. The text to find must not be empty, as an empty one is found at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder
  // itself is not replaced again within the same pass.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// Wraps the batch as a string argument rather than as a JavaScript array, because the receive
// function runs JSON.parse on it. The batch [1,"it's"] becomes
// window.__TOLVANE_RECEIVE__('[1,"it\'s"]'); and the page's parser sees the original text again.
std::string receive_script(std::string_view batch) {
  // JSON text has no raw line breaks, so inside a single-quoted string only the backslash and
  // the quote need escaping.
  std::string out;
  // Room for the batch, one escape in every 16 bytes, the function's name and the five characters
  // of quotes, brackets and semicolon around it. A batch with more escapes only makes the string
  // grow.
  out.reserve(batch.size() + batch.size() / 16 + receive_function.size() + 8);
  // The script text defines the receive function under this name as a literal of its own, so a
  // change to receive_function needs the same change there.
  out.append(receive_function).append("('");
  std::size_t from = 0;
  // Copies the stretch before each backslash or quote in one piece, then the character with a
  // backslash in front. A JSON escape such as \n thus goes out as \\n, which the JavaScript
  // literal turns back into \n for JSON.parse; without the doubling, the parser would meet a raw
  // line break inside a text and fail.
  for (auto at = batch.find_first_of("\\'"); at != std::string_view::npos;
       at = batch.find_first_of("\\'", from)) {
    out.append(batch.substr(from, at - from)).push_back('\\');
    out.push_back(batch[at]);
    from = at + 1;
  }
  // The rest after the last escaped character. When that character ended the batch, from equals
  // its size and substr gives an empty view rather than throwing.
  out.append(batch.substr(from)).append("');");
  return out;
}

// Fills the four placeholders one after another. Each pass also scans what earlier passes
// inserted, so a post_expression or secret containing a later placeholder would be changed too.
std::string bridge_script(std::string_view post_expression, std::string_view secret) {
  std::string out(script);
  // Lands in the body of a function whose parameter is named text, which is why the expression can
  // use that name. If it throws, the call is rejected with the exception's message.
  replace_all(out, "__POST__", post_expression);
  // Written as a JSON string, which brings its own quotes and escapes and is a valid JavaScript
  // literal, so the script has no quotes around the placeholder.
  replace_all(out, "__SECRET__", dump_json(Json(std::string(secret))));
  // The limit becomes 16777216 in the page. A UTF-16 unit takes at most 3 bytes in UTF-8, so a
  // text of 5000000 units (at most 15000000 bytes) goes out uncounted, while one of 6000000 is
  // encoded and measured first.
  replace_all(out, "__MAX__", std::to_string(max_message_size));
  // Taken from the constant rather than repeated in the script, so a changed limit reaches the
  // page too. The page skips its depth check for texts of up to twice this length: going one level
  // too deep already takes that many brackets and two more, opening and closing.
  replace_all(out, "__DEPTH__", std::to_string(max_json_depth));
  return out;
}

}  // namespace tolvane::shell
