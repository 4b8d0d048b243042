// The camera tree of "getdevtree": servers with the cameras the user may see, and the
// grid layouts that the layouts file adds as the root's second child.
'use strict';

const DevTree = (() => {
  const { el } = Mirovane;

  // The tree text as a plain model: { servers: [{name, cameras: [{id, name, url}]}], layouts: [...] }.
  function parse(text) {
    const root = JSON.parse(text);
    const model = { servers: [], layouts: [] };
    for (const child of root.children || []) {
      const kind = child.attr && (child.attr.name || child.attr.id);
      if (kind === 'servers') {
        for (const server of child.children || []) {
          model.servers.push({
            name: String(server.data || ''),
            cameras: (server.children || [])
              .filter((n) => n.attr && n.attr.name === 'camera')
              .map((n) => ({ id: n.attr.camid, url: n.attr.camurl, name: String(n.data || '') })),
          });
        }
      } else if (kind === 'layouts') {
        for (const node of child.children || []) {
          if (node.attr && node.attr.layout) {
            model.layouts.push({ id: node.attr.layout, name: String(node.data || node.attr.layout) });
          }
        }
      }
    }
    return model;
  }

  function cameraIcon() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = document.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(ns, 'path');
    path.setAttribute('d', 'M3 7h12v10H3zM15 10l6-3v10l-6-3');
    svg.append(path);
    return svg;
  }

  // Renders into container; onCamera(camera) when one is chosen. Cameras can be dragged onto tiles.
  function render(container, model, onCamera) {
    container.replaceChildren();
    if (model.servers.length === 0) {
      container.append(el('p', { class: 'muted tree-empty' }, 'No DVR server is configured.'));
      return;
    }
    for (const server of model.servers) {
      const list = el('ul', { class: 'tree-cameras', role: 'group' });
      for (const camera of server.cameras) {
        const button = el('button', {
          class: 'tree-camera', draggable: 'true', title: camera.name, 'data-url': camera.url,
          onclick: () => onCamera(camera),
          ondragstart: (e) => {
            e.dataTransfer.setData('application/x-mirovane-camera', JSON.stringify(camera));
            e.dataTransfer.effectAllowed = 'copy';
          },
        }, cameraIcon(), el('span', { class: 'label' }, camera.name));
        list.append(el('li', { role: 'treeitem' }, button));
      }
      if (server.cameras.length === 0) {
        list.append(el('li', { class: 'muted tree-empty' }, 'No camera is shared with you.'));
      }
      container.append(el('details', { class: 'tree-server', open: true },
        el('summary', {}, el('span', { class: 'server-dot', id: 'server-dot' }), el('span', {}, server.name),
          el('span', { class: 'count' }, String(server.cameras.length))),
        list));
    }
  }

  // Shows only the cameras whose name holds the filter text.
  function filter(container, text) {
    const needle = text.trim().toLowerCase();
    for (const item of container.querySelectorAll('.tree-camera')) {
      item.parentElement.hidden = needle !== '' && !item.title.toLowerCase().includes(needle);
    }
  }

  async function load() {
    return parse(await Mirovane.command('getdevtree'));
  }

  return { parse, render, filter, load };
})();
