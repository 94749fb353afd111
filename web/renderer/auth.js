// Sign-in screen: the browser sign-in with the Tovrik service, its cancellation, and the
// update-required panel shown when the service refuses this version.
'use strict';

const Auth = (() => {
  const SERVICE_HOST = '@TSD_SERVICE_HOST@';
  const DOWNLOAD_URL = '@TSD_SERVICE_BASE_URL@/valorant/download';
  const OUT_OF_DATE = 'This version of Tovrik Sightdeck is out of date. Update it to sign in.';
  const LOGIN_LABEL = 'Login with Tovrik';
  const CANCELLED = 'Sign-in cancelled.';

  let busy = false;

  function init() {
    $('btn-login').addEventListener('click', () => doLogin());
    $('btn-login-cancel').addEventListener('click', () => {
      api.tovrik.cancelLogin().catch(() => {});
    });
    $('btn-login-update').addEventListener('click', () => updateNow());
    $('btn-login-download').addEventListener('click', () => {
      api.openUrl(DOWNLOAD_URL).catch(() => {});
    });
    api.updater.onStatus(onUpdaterStatus);
  }

  async function doLogin() {
    if (busy) return;
    busy = true;
    const button = $('btn-login');
    $('login-error').textContent = '';
    $('login-status').textContent = 'Opening ' + SERVICE_HOST + ' in your browser… complete sign-in there, then return here.';
    button.disabled = true;
    button.textContent = 'Waiting for sign-in…';
    $('btn-login-cancel').classList.remove('hidden');
    try {
      const r = await api.tovrik.login();
      if (r && r.ok) {
        App.enter(r.profile);
      } else if (r && r.updateRequired) {
        showUpdateRequired(r.message);
      } else if (r && r.blocked) {
        $('login-error').textContent = r.message ? String(r.message) : 'This device has been blocked.';
      } else {
        throw new Error('Sign-in did not complete.');
      }
    } catch (e) {
      const message = e && e.message ? String(e.message) : 'Sign-in failed.';
      if (message !== CANCELLED) $('login-error').textContent = message;
    } finally {
      busy = false;
      button.disabled = false;
      button.textContent = LOGIN_LABEL;
      $('login-status').textContent = '';
      $('btn-login-cancel').classList.add('hidden');
    }
  }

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

  async function updateNow() {
    $('btn-login-update').disabled = true;
    $('login-update-status').textContent = 'Looking for the update…';
    try {
      await api.updater.check();
    } catch (_) {
      onUpdaterStatus({ state: 'error' });
    }
  }

  // Progress of the update that "Update now" started, as the updater reports it.
  function onUpdaterStatus(status) {
    if ($('login-update').classList.contains('hidden') || !status || typeof status !== 'object') return;
    const line = $('login-update-status');
    switch (status.state) {
      case 'checking':
        line.textContent = 'Looking for the update…';
        break;
      case 'available':
        line.textContent = 'Downloading ' + (status.version === undefined || status.version === null ? '' : String(status.version)) + '…';
        break;
      case 'downloading':
        line.textContent = 'Downloading the update… ' + (Number(status.progress) || 0) + '%';
        break;
      case 'ready':
        line.textContent = 'Installing. The app restarts by itself.';
        break;
      case 'idle':
        line.textContent = 'No update could be found from here. Download the new version from ' + SERVICE_HOST + '.';
        $('btn-login-update').disabled = false;
        break;
      case 'error':
        line.textContent = "The update couldn't be installed automatically. Download it from " + SERVICE_HOST + '.';
        $('btn-login-update').disabled = false;
        break;
      default:
        break;
    }
  }

  return { init, showLoginForm, showUpdateRequired };
})();
