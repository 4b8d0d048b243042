// The grid of camera views. A browser keeps at most six connections to one server and
// every MJPEG view holds one as long as it plays, so at most MAX_STREAMS tiles stream;
// the other tiles show single pictures, fetched in turn with a few requests in flight.
'use strict';

const LiveGrid = (() => {
  const { el } = Mirovane;
  const MAX_STREAMS = 4;
  const MAX_CONNECTIONS = 5; // one of the browser's six stays free for pages and commands
  const RETRY_MS = [1000, 2000, 5000, 10000];
  // A browser tells nothing when an MJPEG stream ends: a stream whose picture has not
  // changed for STALL_CHECKS looks, WATCH_MS apart, is compared with a single picture
  // of the camera. The same picture is a still scene and the stream stays; another
  // picture, or none, means the stream has ended.
  const WATCH_MS = 2000;
  const STALL_CHECKS = 3;
  const probeCanvas = document.createElement('canvas');
  probeCanvas.width = 16;
  probeCanvas.height = 12;
  const probeContext = probeCanvas.getContext('2d', { willReadFrequently: true });

  // A tiny fingerprint of what the image (or bitmap) shows now, or '' before its first picture.
  function fingerprint(img) {
    if (!(img instanceof HTMLImageElement ? img.naturalWidth : img.width)) return '';
    try {
      probeContext.drawImage(img, 0, 0, probeCanvas.width, probeCanvas.height);
      return probeContext.getImageData(0, 0, probeCanvas.width, probeCanvas.height).data.join(',');
    } catch (e) {
      return '';
    }
  }

  // "3x3+2": three columns, three rows, the first tile spanning two by two.
  function parseLayout(id) {
    const m = /^(\d)x(\d)(?:\+(\d))?$/.exec(id || '');
    if (!m) return { id: '2x2', cols: 2, rows: 2, big: 0, count: 4 };
    const cols = +m[1]; const rows = +m[2]; const big = m[3] ? +m[3] : 0;
    return { id, cols, rows, big, count: big ? cols * rows - big * big + 1 : cols * rows };
  }

  class Tile {
    constructor(grid, index) {
      this.grid = grid;
      this.index = index;
      this.camera = null;
      this.kind = 'none';       // 'stream', 'picture' or 'none'
      this.generation = 0;      // bumps on every (re)start; late events of older runs are dropped
      this.failures = 0;
      this.blocked = false;     // the server refused this camera to this user
      this.busy = false;        // a single-picture request is in flight
      this.dueAt = 0;
      this.objectUrl = '';
      this.img = el('img', { class: 'picture', alt: '', draggable: 'false' });
      this.name = el('span', { class: 'tile-name' });
      this.badge = el('span', { class: 'badge' });
      this.state = el('div', { class: 'tile-state' });
      this.node = el('div', {
        class: 'tile empty', tabindex: '0', dataset: { index: String(index) },
        onclick: () => grid.select(index),
        ondblclick: () => grid.toggleSolo(index),
        onkeydown: (e) => {
          if (e.key === 'Enter') grid.toggleSolo(index);
          else if (e.key === 'Delete' || e.key === 'Backspace') grid.assign(null, index);
        },
        ondragover: (e) => { e.preventDefault(); this.node.classList.add('drop'); },
        ondragleave: () => this.node.classList.remove('drop'),
        ondrop: (e) => {
          e.preventDefault();
          this.node.classList.remove('drop');
          const data = e.dataTransfer.getData('application/x-mirovane-camera');
          if (data) grid.assign(JSON.parse(data), index);
        },
      },
      this.img,
      el('div', { class: 'tile-top' }, this.name, this.badge,
        el('button', { class: 'tile-close', 'aria-label': 'Close view', title: 'Close view',
          onclick: (e) => { e.stopPropagation(); grid.assign(null, index); } }, '×')),
      this.state,
      el('div', { class: 'tile-hint' }, 'Choose a camera or drop it here'));
      this.img.addEventListener('load', () => this.onImageLoad());
      this.img.addEventListener('error', () => this.onImageError());
    }

    url(extra) {
      const sep = this.camera.url.includes('?') ? '&' : '?';
      return `${this.camera.url}${sep}res=${encodeURIComponent(this.grid.resolution)}&ts=${Date.now()}${extra}`;
    }

    show(text, kind = '') {
      this.state.textContent = text;
      this.state.className = `tile-state ${kind}`;
      this.state.hidden = !text;
    }

    setCamera(camera) {
      this.stop();
      this.release();
      this.camera = camera;
      this.blocked = false;
      this.failures = 0;
      this.name.textContent = camera ? camera.name : '';
      this.node.classList.toggle('empty', !camera);
      this.img.hidden = true;
      this.show(camera ? 'Connecting…' : '');
    }

    stop() {
      this.generation += 1;
      this.reconnecting = false;
      if (this.kind === 'stream') this.img.removeAttribute('src');
      this.kind = 'none';
      this.badge.textContent = '';
      this.badge.className = 'badge';
      clearTimeout(this.retryTimer);
    }

    // The single picture the tile showed is no longer needed: its memory goes.
    release() {
      if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
      this.objectUrl = '';
    }

    startStream() {
      if (this.kind === 'stream' || this.blocked) return;
      this.stop();
      this.kind = 'stream';
      this.stalls = 0;
      this.lastLook = '';
      this.badge.textContent = 'LIVE';
      this.badge.className = 'badge is-live';
      this.img.src = this.url('&stream=1');
      this.release();
    }

    startPictures() {
      if (this.kind === 'picture') return;
      this.stop();
      this.kind = 'picture';
      this.badge.textContent = 'PICTURE';
      this.badge.className = 'badge is-still';
      this.dueAt = 0;
    }

    onImageLoad() {
      if (this.kind === 'none') return;
      this.failures = 0;
      this.img.hidden = false;
      this.show('');
    }

    // Called every WATCH_MS while streaming.
    watch() {
      if (this.kind !== 'stream' || this.reconnecting || this.checking) return;
      const look = fingerprint(this.img);
      this.stalls = look && look !== this.lastLook ? 0 : this.stalls + 1;
      this.lastLook = look;
      if (this.stalls >= STALL_CHECKS) this.checkStill(look);
    }

    // A picture that stays the same: a still scene, or a stream that ended?
    async checkStill(look) {
      const generation = this.generation;
      this.checking = true;
      let still = false;
      try {
        const response = await Mirovane.get(this.url(''));
        if (look && response.status === 200) {
          const bitmap = await createImageBitmap(await response.blob());
          still = fingerprint(bitmap) === look;
          bitmap.close();
        }
      } catch (e) {
        if (e instanceof Mirovane.SessionLost) {
          this.checking = false;
          this.grid.sessionLost();
          return;
        }
      }
      this.checking = false;
      if (generation !== this.generation) return;
      if (still) this.stalls = 0;
      else this.onImageError();
    }

    onImageError() {
      if (this.kind !== 'stream' || this.reconnecting) return;
      // The stream ended: the camera stopped, the server refused, or the session is gone.
      this.reconnecting = true;
      const generation = ++this.generation;
      this.img.removeAttribute('src');
      this.show('Reconnecting…', 'warn');
      this.grid.probe(this).then(() => {
        this.reconnecting = false;
        if (generation !== this.generation || this.blocked) return;
        const delay = RETRY_MS[Math.min(this.failures++, RETRY_MS.length - 1)];
        this.retryTimer = setTimeout(() => {
          if (generation !== this.generation) return;
          this.kind = 'none';
          this.startStream();
        }, delay);
      });
    }

    // One single picture into the tile; answers the HTTP status (0 when unreachable).
    async fetchPicture() {
      const generation = this.generation;
      let status = 0;
      try {
        const response = await Mirovane.get(this.url(''));
        status = response.status;
        if (generation !== this.generation) return status;
        if (status === 200) {
          const blob = await response.blob();
          if (generation !== this.generation) return status;
          const previous = this.objectUrl;
          this.objectUrl = URL.createObjectURL(blob);
          this.img.src = this.objectUrl;
          if (previous) URL.revokeObjectURL(previous);
          this.img.hidden = false;
          this.failures = 0;
          this.show('');
        } else if (status === 304) {
          this.show('');
        } else if (status === 403) {
          this.blocked = true;
          this.img.hidden = true;
          this.show('You may not view this camera.', 'error');
        } else {
          this.show('No signal', 'warn');
        }
      } catch (e) {
        if (e instanceof Mirovane.SessionLost) throw e;
        if (generation === this.generation) this.show('Server unreachable', 'warn');
      }
      return status;
    }
  }

  class Grid {
    constructor(container, { onSessionLost, onChange }) {
      this.container = container;
      this.onSessionLost = onSessionLost;
      this.onChange = () => {};
      this.tiles = [];
      this.layout = parseLayout('2x2');
      this.resolution = 'CIF';
      this.mode = 'live';
      this.selected = 0;
      this.solo = -1;
      this.inFlight = 0;
      this.turn = 0;
      this.paused = false;
      this.watchTimer = setInterval(() => this.tiles.forEach((t) => t.watch()), WATCH_MS);
      this.setLayout('2x2');
      this.onChange = onChange || (() => {});
    }

    setLayout(id) {
      const cameras = this.tiles.map((t) => t.camera);
      for (const t of this.tiles) {
        t.stop();
        t.release();
      }
      this.layout = parseLayout(id);
      this.tiles = [];
      for (let i = 0; i < this.layout.count; i++) this.tiles.push(new Tile(this, i));
      // Cameras keep their places; those that no longer fit move into free tiles, or go.
      const extra = cameras.slice(this.layout.count).filter(Boolean);
      cameras.slice(0, this.layout.count).forEach((c, i) => { if (c) this.tiles[i].setCamera(c); });
      for (const t of this.tiles) if (!t.camera && extra.length) t.setCamera(extra.shift());
      this.solo = -1;
      this.selected = Math.min(this.selected, this.layout.count - 1);
      this.draw();
      this.refresh();
      this.onChange();
    }

    draw() {
      const { cols, rows, big } = this.layout;
      this.container.style.setProperty('--cols', cols);
      this.container.style.setProperty('--rows', rows);
      this.container.classList.toggle('solo', this.solo >= 0);
      this.container.replaceChildren(...this.tiles.map((t) => t.node));
      this.tiles.forEach((t, i) => {
        t.node.style.gridColumn = big && i === 0 ? `span ${big}` : '';
        t.node.style.gridRow = big && i === 0 ? `span ${big}` : '';
        t.node.classList.toggle('selected', i === this.selected);
        t.node.classList.toggle('solo-tile', i === this.solo);
      });
    }

    select(index) {
      this.selected = index;
      this.tiles.forEach((t, i) => t.node.classList.toggle('selected', i === index));
    }

    toggleSolo(index) {
      if (!this.tiles[index].camera) return;
      this.solo = this.solo === index ? -1 : index;
      this.draw();
      this.refresh();
    }

    // Puts a camera into the tile given, else the selected empty one, else the first empty one.
    assign(camera, index) {
      let target = index;
      if (target === undefined) {
        const sel = this.tiles[this.selected];
        target = sel && !sel.camera ? this.selected : this.tiles.findIndex((t) => !t.camera);
        if (target < 0) target = this.selected;
      }
      this.tiles[target].setCamera(camera);
      if (camera && index === undefined) {
        const next = this.tiles.findIndex((t) => !t.camera);
        this.select(next >= 0 ? next : target);
      }
      if (!camera && this.solo === target) this.solo = -1;
      this.draw();
      this.refresh();
      this.onChange();
    }

    clear() {
      for (const t of this.tiles) t.setCamera(null);
      this.solo = -1;
      this.draw();
      this.refresh();
      this.onChange();
    }

    setResolution(res) {
      this.resolution = res;
      for (const t of this.tiles) t.stop();
      this.refresh();
      this.onChange();
    }

    setMode(mode) {
      this.mode = mode;
      this.refresh();
      this.onChange();
    }

    setPaused(paused) {
      this.paused = paused;
      if (paused) for (const t of this.tiles) t.stop();
      this.refresh();
    }

    // Decides which tiles stream and which show pictures, then starts what is missing.
    refresh() {
      const visible = this.tiles.filter((t, i) => t.camera && (this.solo < 0 || i === this.solo));
      for (const t of this.tiles) if (!visible.includes(t) && t.kind !== 'none') t.stop();
      if (this.paused) return;
      const streams = this.mode === 'live' ? visible.slice(0, MAX_STREAMS) : [];
      for (const t of visible) {
        if (streams.includes(t)) t.startStream();
        else t.startPictures();
      }
      this.pump();
    }

    streamCount() {
      return this.tiles.filter((t) => t.kind === 'stream').length;
    }

    // Single pictures in turn: the next due tile gets the next free connection.
    pump() {
      clearTimeout(this.pumpTimer);
      const slots = Math.max(1, MAX_CONNECTIONS - this.streamCount());
      const waiting = this.tiles.filter((t) => t.kind === 'picture' && !t.busy && !t.blocked);
      let soonest = Infinity;
      for (let n = 0; n < this.tiles.length && this.inFlight < slots && waiting.length; n++) {
        const t = this.tiles[(this.turn + n) % this.tiles.length];
        if (!waiting.includes(t)) continue;
        if (t.dueAt > Date.now()) { soonest = Math.min(soonest, t.dueAt); continue; }
        this.turn = (t.index + 1) % this.tiles.length;
        this.load(t);
      }
      if (soonest !== Infinity) this.pumpTimer = setTimeout(() => this.pump(), soonest - Date.now());
    }

    async load(tile) {
      tile.busy = true;
      this.inFlight += 1;
      try {
        const status = await tile.fetchPicture();
        tile.dueAt = status === 200 || status === 304 ? 0
          : Date.now() + RETRY_MS[Math.min(tile.failures++, RETRY_MS.length - 1)];
      } catch (e) {
        this.sessionLost();
        return;
      } finally {
        tile.busy = false;
        this.inFlight -= 1;
      }
      this.pump();
    }

    // After a stream ended: learn why with one single picture.
    async probe(tile) {
      try {
        await tile.fetchPicture();
      } catch (e) {
        this.sessionLost();
      }
    }

    sessionLost() {
      this.setPaused(true);
      this.onSessionLost();
    }

    // What to keep across visits: layout, size, mode and the cameras' addresses per tile.
    state() {
      return {
        layout: this.layout.id, resolution: this.resolution, mode: this.mode,
        cameras: this.tiles.map((t) => (t.camera ? t.camera.url : null)),
      };
    }

    restore(state, cameras) {
      if (!state) return;
      this.resolution = state.resolution || this.resolution;
      this.mode = state.mode === 'picture' ? 'picture' : 'live';
      const byUrl = new Map(cameras.map((c) => [c.url, c]));
      this.setLayout(state.layout);
      (state.cameras || []).slice(0, this.tiles.length).forEach((url, i) => {
        const camera = url && byUrl.get(url);
        if (camera) this.tiles[i].setCamera(camera);
      });
      this.draw();
      this.refresh();
    }
  }

  return { Grid, parseLayout, MAX_STREAMS };
})();
