// page-session.js - the session bootstrap every served page shares.
//
// The address a program prints carries a one-time token in its fragment; the page trades it
// for the session cookie (POST /session) and removes it from the address bar. A page opened
// again without the token keeps the cookie it already has.
'use strict';

const PageSession = (() => {
  // exchangeToken - null when the page has (or may already have) a session, else the reason.
  async function exchangeToken() {
    const match = /(?:^#|&)t=([0-9a-f]+)/.exec(location.hash);
    if (!match) return null;
    const response = await fetch('/session', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ token: match[1] }),
    });
    history.replaceState(null, '', location.pathname);
    if (response.ok) return null;
    const reply = await response.json().catch(() => ({}));
    return reply.error || 'This address cannot open a session.';
  }
  return { exchangeToken };
})();
