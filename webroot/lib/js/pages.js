// Behaviour of the small pages around the client.
'use strict';

(() => {
  async function index() {
    // Signed in: straight to the cameras; otherwise the sign-in form.
    try {
      await Mirovane.command('getusername');
      window.location.replace('/webclient.html');
    } catch (e) {
      Mirovane.goToLogin();
    }
  }

  async function alreadyLogged() {
    try {
      document.getElementById('user-name').textContent = await Mirovane.wrapped('getusername');
    } catch (e) {
      if (e instanceof Mirovane.SessionLost) Mirovane.goToLogin();
    }
  }

  const pages = { index, alreadylogged: alreadyLogged };
  const run = pages[document.body.dataset.page];
  if (run) run();
})();
