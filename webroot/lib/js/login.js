// The sign-in form. The credentials go to "login.dyn" from script, so they never stand
// in the address bar or in the browser's history; the page then moves on by itself.
'use strict';

(() => {
  const form = document.getElementById('login-form');
  const user = document.getElementById('user');
  const password = document.getElementById('password');
  const message = document.getElementById('login-message');
  const button = document.getElementById('login-button');

  function show(text) {
    message.textContent = text;
    message.className = 'message error';
    message.hidden = false;
  }

  async function signIn(event) {
    event.preventDefault();
    message.hidden = true;
    if (!user.value || !password.value) {
      show('Enter your user name and password.');
      return;
    }
    button.disabled = true;
    button.textContent = 'Signing in…';
    try {
      const response = await fetch(`/login.dyn?${Mirovane.query({ u: user.value, p: password.value })}`,
        { credentials: 'same-origin', cache: 'no-store' });
      const landed = new URL(response.url).pathname;
      if (landed === '/webclient.html' || landed === '/alreadylogged.html') {
        password.value = '';
        window.location.replace('/webclient.html');
        return;
      }
      show('The user name or password was not accepted.');
      password.select();
    } catch (e) {
      show('The server cannot be reached. Check the connection and try again.');
    } finally {
      button.disabled = false;
      button.textContent = 'Sign in';
    }
  }

  form.addEventListener('submit', signIn);
})();
