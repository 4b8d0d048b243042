// The main page: header, camera tree, grid and status, wired together.
'use strict';

(() => {
  const { el } = Mirovane;
  const STATUS_POLL_MS = 30000;
  const FALLBACK_LAYOUTS = [
    { id: '1x1', name: 'Single view' }, { id: '2x2', name: '2 × 2' },
    { id: '3x3+2', name: '1 large + 5' }, { id: '3x3', name: '3 × 3' }, { id: '4x4', name: '4 × 4' },
  ];

  function $(id) { return document.getElementById(id); }

  let user = '';
  let cameras = [];
  const storageKey = () => `mirovane.view.${user}`;

  const grid = new LiveGrid.Grid($('grid'), {
    onSessionLost: () => Mirovane.goToLogin(),
    onChange: () => {
      syncToolbar();
      if (user) try { localStorage.setItem(storageKey(), JSON.stringify(grid.state())); } catch (e) { /* private mode */ }
    },
  });

  function syncToolbar() {
    $('resolution').value = grid.resolution;
    for (const b of $('layout-buttons').children) b.classList.toggle('active', b.dataset.layout === grid.layout.id);
    $('mode-live').classList.toggle('active', grid.mode === 'live');
    $('mode-live').setAttribute('aria-pressed', String(grid.mode === 'live'));
    $('mode-picture').classList.toggle('active', grid.mode === 'picture');
    $('mode-picture').setAttribute('aria-pressed', String(grid.mode === 'picture'));
  }

  function layoutIcon(id) {
    const { cols, rows, big } = LiveGrid.parseLayout(id);
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const w = 20 / cols; const h = 20 / rows;
    const taken = new Set();
    for (let r = 0; r < rows; r++) {
      for (let c = 0; c < cols; c++) {
        if (taken.has(`${r},${c}`)) continue;
        const span = big && r === 0 && c === 0 ? big : 1;
        for (let i = 0; i < span; i++) for (let j = 0; j < span; j++) taken.add(`${r + i},${c + j}`);
        const rect = document.createElementNS(ns, 'rect');
        rect.setAttribute('x', 2 + c * w + 0.6); rect.setAttribute('y', 2 + r * h + 0.6);
        rect.setAttribute('width', span * w - 1.2); rect.setAttribute('height', span * h - 1.2);
        rect.setAttribute('rx', 0.8);
        svg.append(rect);
      }
    }
    return svg;
  }

  function showLayouts(layouts) {
    $('layout-buttons').replaceChildren(...(layouts.length ? layouts : FALLBACK_LAYOUTS).map((l) =>
      el('button', { title: l.name, 'aria-label': l.name, dataset: { layout: l.id },
        onclick: () => grid.setLayout(l.id) }, layoutIcon(l.id))));
    syncToolbar();
  }

  function chooseCamera(camera) {
    grid.assign(camera);
    closeDrawer();
  }

  async function loadTree(first) {
    const tree = $('device-tree');
    try {
      const model = await DevTree.load();
      cameras = model.servers.flatMap((s) => s.cameras);
      DevTree.render(tree, model, chooseCamera);
      DevTree.filter(tree, $('tree-filter').value);
      showLayouts(model.layouts);
      if (first) {
        let saved = null;
        try { saved = JSON.parse(localStorage.getItem(storageKey())); } catch (e) { /* none */ }
        if (saved) grid.restore(saved, cameras);
        else if (cameras.length) cameras.slice(0, grid.tiles.length).forEach((c) => grid.assign(c));
        syncToolbar();
      }
      updateStatus();
    } catch (e) {
      if (e instanceof Mirovane.SessionLost) return Mirovane.goToLogin();
      tree.replaceChildren(el('p', { class: 'message error' }, 'The camera list could not be read.'));
      if (first) showLayouts([]);
    }
    return undefined;
  }

  function setPill(id, label, reply) {
    const pill = $(id);
    const ok = Mirovane.replyOk(reply);
    pill.className = `pill ${ok ? 'ok' : 'bad'}`;
    pill.title = ok ? `${label}: running ${reply.slice(7)}`.trim() : `${label}: ${Mirovane.replyMessage(reply)}`;
    pill.textContent = label;
    const dot = document.getElementById('server-dot');
    if (dot && id === 'status-mk') dot.className = `server-dot ${ok ? 'ok' : 'bad'}`;
  }

  async function updateStatus() {
    try {
      const [httpd, mk] = await Promise.all([Mirovane.wrapped('httpdping'), Mirovane.wrapped('mkping')]);
      setPill('status-httpd', 'Web server', httpd);
      setPill('status-mk', 'DVR server', mk);
    } catch (e) {
      if (e instanceof Mirovane.SessionLost) Mirovane.goToLogin();
      else setPill('status-httpd', 'Web server', 'Server unreachable');
    }
  }

  function openDrawer() {
    document.body.classList.add('drawer-open');
    $('drawer-backdrop').hidden = false;
    $('drawer-toggle').setAttribute('aria-expanded', 'true');
  }

  function closeDrawer() {
    document.body.classList.remove('drawer-open');
    $('drawer-backdrop').hidden = true;
    $('drawer-toggle').setAttribute('aria-expanded', 'false');
  }

  function wire() {
    $('resolution').addEventListener('change', (e) => grid.setResolution(e.target.value));
    $('mode-live').addEventListener('click', () => grid.setMode('live'));
    $('mode-picture').addEventListener('click', () => grid.setMode('picture'));
    $('clear-grid').addEventListener('click', () => grid.clear());
    $('tree-refresh').addEventListener('click', () => loadTree(false));
    $('tree-filter').addEventListener('input', (e) => DevTree.filter($('device-tree'), e.target.value));
    $('fullscreen').addEventListener('click', () => {
      if (document.fullscreenElement) document.exitFullscreen();
      else $('grid').requestFullscreen().catch(() => {});
    });
    $('drawer-toggle').addEventListener('click', () => {
      if (document.body.classList.contains('drawer-open')) closeDrawer(); else openDrawer();
    });
    $('drawer-backdrop').addEventListener('click', closeDrawer);
    // Streams stop while the page is hidden, so a forgotten tab costs the server nothing.
    document.addEventListener('visibilitychange', () => grid.setPaused(document.hidden));
    // Free the stream connections first, so the sign-out request is not kept waiting.
    $('logout-button').addEventListener('click', () => grid.setPaused(true));
    setInterval(updateStatus, STATUS_POLL_MS);
  }

  async function start() {
    try {
      user = await Mirovane.wrapped('getusername');
    } catch (e) {
      Mirovane.goToLogin();
      return;
    }
    $('user-name').textContent = user;
    Settings.init(user);
    Mirovane.wrapped('getswversion').then((v) => { $('version').textContent = v; }).catch(() => {});
    wire();
    await loadTree(true);
  }

  start();
})();
