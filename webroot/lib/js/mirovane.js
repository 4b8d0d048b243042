// Shared helpers of the browser client: server calls, reply parsing, DOM building.
// Every text that comes from the server is put into the page as text, never as markup.
'use strict';

const Mirovane = (() => {
  // The session ended (logout elsewhere, server restart): the page must go to the login.
  class SessionLost extends Error {}

  function query(params) {
    return Object.keys(params)
      .map((k) => `${k}=${encodeURIComponent(params[k])}`)
      .join('&');
  }

  // True when the server answered with its "not signed in" page instead of what was asked.
  function isSignedOut(response) {
    return response.status === 401 ||
      (response.redirected && new URL(response.url).pathname === '/notauthorized.html');
  }

  async function get(url) {
    const response = await fetch(url, { credentials: 'same-origin', cache: 'no-store' });
    if (isSignedOut(response)) throw new SessionLost('signed out');
    return response;
  }

  // The reply text of a wrapped command: {"command": "...", "reply": "..."}. The server
  // does not escape the reply, so a reply with a quote is cut out by position instead.
  function wrappedReply(text) {
    try {
      const parsed = JSON.parse(text);
      if (parsed && typeof parsed.reply === 'string') return parsed.reply;
    } catch (e) { /* fall through */ }
    const marker = '"reply": "';
    const start = text.indexOf(marker);
    const end = text.lastIndexOf('"}');
    if (start < 0 || end < start + marker.length) throw new Error('Unexpected answer from the server.');
    return text.slice(start + marker.length, end);
  }

  async function command(cmd, params = {}) {
    const response = await get(`/api-json.dyn?${query({ cmd, ...params })}`);
    if (!response.ok) throw new Error(`The server answered ${response.status} to ${cmd}.`);
    return response.text();
  }

  async function wrapped(cmd, params) {
    return wrappedReply(await command(cmd, params));
  }

  // "200 OK ..." is success; anything else ("500 ...: message") is a failure to show.
  function replyOk(reply) {
    return reply.startsWith('200 OK');
  }

  function replyMessage(reply) {
    const cut = reply.indexOf(': ');
    return reply.startsWith('500') && cut >= 0 ? reply.slice(cut + 2) : reply;
  }

  // The list of web users: {aaData:[['name',''],...]}, a script literal, not JSON.
  function parseUserList(text) {
    const users = [];
    const row = /\['((?:[^'\\]|\\.)*)',''\]/g;
    let m;
    while ((m = row.exec(text)) !== null) users.push(unescapeScript(m[1]));
    return users;
  }

  // The backslash escapes of a script string: \uXXXX, \n and the like, \' and \".
  function unescapeScript(text) {
    const named = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f', v: '\v', 0: '\0' };
    return text.replace(/\\(u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)/g, (all, e) => {
      if (e.length > 1) return String.fromCharCode(parseInt(e.slice(1), 16));
      return named[e] !== undefined ? named[e] : e;
    });
  }

  // el('div', {class: 'x', onclick: f}, 'text', child): children are text or nodes.
  function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key === 'dataset') Object.assign(node.dataset, value);
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(String(child)));
    }
    return node;
  }

  function goToLogin() {
    window.location.replace('/login.html');
  }

  let toastTimer = 0;
  function toast(text, kind = 'info') {
    let box = document.getElementById('toast');
    if (!box) {
      box = el('div', { id: 'toast', role: 'status', 'aria-live': 'polite' });
      document.body.append(box);
    }
    box.textContent = text;
    box.className = `toast show ${kind}`;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { box.className = 'toast'; }, 4000);
  }

  return {
    SessionLost, query, get, wrappedReply, command, wrapped,
    replyOk, replyMessage, parseUserList, el, goToLogin, toast, isSignedOut,
  };
})();
