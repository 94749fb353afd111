// Sign-in screen: the browser sign-in with the Tovrik service and the update-required panel.
'use strict';

const Auth = (() => {
  const OUT_OF_DATE = 'This version of Tovrik Sightdeck is out of date. Update it to sign in.';

  function init() {}

  function showLoginForm() {
    $('login-error').textContent = '';
    $('login-status').textContent = '';
    $('login-update').classList.add('hidden');
  }

  function showUpdateRequired(message) {
    $('login-error').textContent = '';
    $('login-update-msg').textContent = message ? String(message) : OUT_OF_DATE;
    $('login-update-status').textContent = '';
    $('btn-login-update').disabled = false;
    $('login-update').classList.remove('hidden');
  }

  return { init, showLoginForm, showUpdateRequired };
})();
