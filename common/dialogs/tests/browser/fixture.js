// fixture.js - opens each kind of file dialog and shows what the program made of the answer.
'use strict';

(async () => {
  const result = document.getElementById('result');
  const error = await Page.exchangeToken();
  if (error) { result.textContent = error; return; }
  const filters = [{ description: 'Kest Settings (*.bin)', pattern: '*.bin' }, { description: 'All files (*.*)', pattern: '*.*' }];
  async function run(request) {
    result.textContent = '';
    const answer = await FileDialog.show({ api: '/api/files', filters, ...request });
    if (!answer) { result.textContent = 'cancelled'; return; }
    const response = await fetch('/api/answer', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ request, answer }),
    });
    result.textContent = JSON.stringify(await response.json());
  }
  document.getElementById('open-many').addEventListener('click', () => run({ mode: 'open', multiple: true, filter: 2 }));
  document.getElementById('open-one').addEventListener('click', () => run({ mode: 'open' }));
  document.getElementById('save').addEventListener('click', () => run({ mode: 'save', name: 'Drelm Disclaimer' }));
  document.getElementById('choose-folder').addEventListener('click', () => run({ mode: 'folder' }));
  document.body.dataset.ready = 'true';
})();
