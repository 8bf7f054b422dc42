// page.js - what every served page shares: the session bootstrap and the element builder.
//
// The address a program prints carries a one-time token in its fragment; the page trades it
// for the session cookie (POST /session) and removes it from the address bar. A page opened
// again without the token keeps the cookie it already has. The exchange's answer (greeting) is
// what the program gives with a new session: what its page would ask for first.
'use strict';

const Page = (() => {
  let greeting = null;

  // exchangeToken - null when the page has (or may already have) a session, else the reason.
  async function exchangeToken() {
    const match = /(?:^#|&)t=([0-9a-f]+)/.exec(location.hash);
    if (!match) return null;
    const response = await fetch('/session', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token: match[1] }),
    });
    history.replaceState(null, '', location.pathname);
    if (response.ok) {
      greeting = await response.json().catch(() => null);
      return null;
    }
    const reply = await response.json().catch(() => ({}));
    return reply.error || 'This address cannot open a session.';
  }

  // el - an element with attributes ("text" its text, "on..." listeners; null, undefined and
  // false leave one out) and children. Text is set as text, never parsed as markup.
  function el(tag, attrs = {}, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'text') node.textContent = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children) if (child) node.append(child);
    return node;
  }

  // pageData - what the program put into the page when it served it (what the page would ask
  // for first), taken once; null when there is none.
  function pageData() {
    const block = document.getElementById('page-data');
    if (!block) return null;
    block.remove();
    try { return JSON.parse(block.textContent); } catch { return null; }
  }

  // greeting - the exchange's answer; null when this page made none.
  return { exchangeToken, el, pageData, get greeting() { return greeting; } };
})();
