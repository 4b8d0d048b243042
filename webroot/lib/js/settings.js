// The settings dialog: the own password, the DVR server setting, the web users, about.
'use strict';

const Settings = (() => {
  const { el } = Mirovane;
  let user = '';

  function $(id) { return document.getElementById(id); }

  function say(id, text, ok) {
    const box = $(id);
    box.textContent = text;
    box.className = `message ${ok ? 'ok' : 'error'}`;
    box.hidden = !text;
  }

  function selectTab(name) {
    for (const tab of document.querySelectorAll('#settings [role=tab]')) {
      tab.setAttribute('aria-selected', String(tab.dataset.tab === name));
    }
    for (const panel of document.querySelectorAll('#settings [data-panel]')) {
      panel.hidden = panel.dataset.panel !== name;
    }
    const loaders = { server: loadServer, users: loadUsers, about: loadAbout };
    if (loaders[name]) loaders[name]().catch(failed);
  }

  function failed(e) {
    if (e instanceof Mirovane.SessionLost) Mirovane.goToLogin();
    else Mirovane.toast(e.message, 'error');
  }

  async function changePassword(event) {
    event.preventDefault();
    const current = $('pw-current').value;
    const fresh = $('pw-new').value;
    const repeat = $('pw-repeat').value;
    if (!current || !fresh || !repeat) return say('password-message', 'Fill in all three fields.');
    if (fresh !== repeat) return say('password-message', 'The new password and its repetition differ.');
    try {
      const reply = await Mirovane.wrapped('setsessionparams',
        { user, password: current, newpassword: fresh, newpassword2: repeat });
      if (Mirovane.replyOk(reply)) {
        event.target.reset();
        say('password-message', 'Your password has been changed. Use the new one when you next sign in.', true);
      } else {
        say('password-message', Mirovane.replyMessage(reply));
      }
    } catch (e) {
      if (e instanceof Mirovane.SessionLost) Mirovane.goToLogin();
      else say('password-message', e.message);
    }
  }

  // "name=host:port:user:" (the password is never sent to the browser).
  async function loadServer() {
    const reply = await Mirovane.wrapped('getmkservers');
    const eq = reply.indexOf('=');
    const [host = '', port = '', dvrUser = ''] = (eq >= 0 ? reply.slice(eq + 1) : '').split(':');
    $('srv-name').value = eq >= 0 ? reply.slice(0, eq) : '';
    $('srv-host').value = host;
    $('srv-port').value = port;
    $('srv-user').value = dvrUser;
    $('srv-password').value = '';
    say('server-message', '');
  }

  async function saveServer(event) {
    event.preventDefault();
    const fields = ['srv-name', 'srv-host', 'srv-port', 'srv-user', 'srv-password'].map((id) => $(id).value);
    const [name, host, port, dvrUser, password] = fields;
    if (!name || !host || !port || !dvrUser || !password) {
      return say('server-message', 'Fill in every field; the DVR password is needed to save.');
    }
    if (!/^\d{1,5}$/.test(port) || +port > 65535) return say('server-message', 'The port is a number from 0 to 65535.');
    if (name.includes(':') || host.includes(':') || dvrUser.includes(':')) {
      return say('server-message', 'Name, address and user may not hold ":".');
    }
    try {
      const reply = await Mirovane.wrapped('setserversettings',
        { user, users: dvrUser, servers: `${name}:${host}:${port}:${dvrUser}:${password}` });
      if (Mirovane.replyOk(reply)) {
        $('srv-password').value = '';
        say('server-message', 'Saved. The program uses the new DVR server from its next start.', true);
      } else {
        say('server-message', Mirovane.replyMessage(reply));
      }
    } catch (e) {
      if (e instanceof Mirovane.SessionLost) Mirovane.goToLogin();
      else say('server-message', e.message);
    }
  }

  async function loadUsers() {
    const users = Mirovane.parseUserList(await Mirovane.command('getauthusers'));
    const list = $('user-list');
    list.replaceChildren(...users.map((name) =>
      el('li', {}, el('span', { class: 'user-icon', 'aria-hidden': 'true' }), el('span', {}, name),
        name === user ? el('span', { class: 'badge' }, 'you') : null)));
    if (users.length === 0) list.append(el('li', { class: 'muted' }, 'No web users are configured.'));
  }

  async function loadAbout() {
    const [version, httpd, mk] = await Promise.all(
      ['getswversion', 'httpdping', 'mkping'].map((c) => Mirovane.wrapped(c)));
    $('about-version').textContent = version;
    $('about-httpd').textContent = Mirovane.replyOk(httpd) ? `Running on ${httpd.slice(7)}` : Mirovane.replyMessage(httpd);
    $('about-mk').textContent = Mirovane.replyOk(mk) ? 'Connected' : Mirovane.replyMessage(mk);
  }

  function init(userName) {
    user = userName;
    const dialog = $('settings');
    document.querySelector('#password-form .hidden-field').value = user;
    $('settings-button').addEventListener('click', () => {
      selectTab('password');
      dialog.showModal();
    });
    for (const tab of document.querySelectorAll('#settings [role=tab]')) {
      tab.addEventListener('click', () => selectTab(tab.dataset.tab));
    }
    $('password-form').addEventListener('submit', changePassword);
    $('server-form').addEventListener('submit', saveServer);
  }

  return { init };
})();
