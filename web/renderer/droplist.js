// Drop-down lists drawn by the page. WebKitGTK opens its own light menu for a <select>, whatever the
// page's colours, so the page draws the list itself. The <select> stays the control and holds the
// value: forms read it, it sends its change event, arrow keys on it still step through it.
'use strict';

(() => {
  const GAP = 4;
  const OPEN_KEYS = new Set([' ', 'Enter', 'F4']);
  let open = null; // { select, list, active }

  function items() {
    return open ? [...open.list.children] : [];
  }

  function mark(index) {
    const all = items();
    if (!all.length) return;
    open.active = Math.max(0, Math.min(all.length - 1, index));
    all.forEach((item, i) => item.classList.toggle('active', i === open.active));
    all[open.active].scrollIntoView({ block: 'nearest' });
  }

  function close() {
    if (!open) return;
    open.list.remove();
    open.select.setAttribute('aria-expanded', 'false');
    open = null;
  }

  function choose(index) {
    const { select } = open;
    close();
    select.focus();
    if (index === select.selectedIndex) return;
    select.selectedIndex = index;
    select.dispatchEvent(new Event('input', { bubbles: true }));
    select.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Below the control, or above it when the window has more room there.
  function place(select, list) {
    const box = select.getBoundingClientRect();
    list.style.left = box.left + 'px';
    list.style.minWidth = box.width + 'px';
    const below = window.innerHeight - box.bottom - GAP;
    if (list.offsetHeight > below && box.top > below) {
      list.style.top = Math.max(GAP, box.top - GAP - list.offsetHeight) + 'px';
    } else {
      list.style.top = box.bottom + GAP + 'px';
    }
  }

  function show(select) {
    close();
    const list = document.createElement('ul');
    list.className = 'droplist';
    list.setAttribute('role', 'listbox');
    if (select.getAttribute('aria-label')) list.setAttribute('aria-label', select.getAttribute('aria-label'));
    // A hidden field (streamer mode) keeps its choice hidden in the list as well.
    if (select.classList.contains('secret') && !select.classList.contains('revealed')) list.classList.add('secret');
    [...select.options].forEach((option, i) => {
      const item = document.createElement('li');
      item.setAttribute('role', 'option');
      item.setAttribute('aria-selected', String(i === select.selectedIndex));
      item.textContent = option.textContent;
      list.appendChild(item);
    });
    // The select keeps the focus while the list is used with the mouse.
    list.addEventListener('mousedown', (e) => e.preventDefault());
    list.addEventListener('click', (e) => {
      const item = e.target.closest('li');
      if (item) choose(items().indexOf(item));
    });
    list.addEventListener('mousemove', (e) => {
      const item = e.target.closest('li');
      if (item) mark(items().indexOf(item));
    });
    document.body.appendChild(list);
    open = { select, list, active: 0 };
    place(select, list);
    select.setAttribute('aria-expanded', 'true');
    mark(Math.max(0, select.selectedIndex));
  }

  function onMouseDown(e) {
    if (e.button !== 0) return;
    const select = e.currentTarget;
    e.preventDefault(); // no toolkit menu
    if (select.disabled) return;
    if (open && open.select === select) {
      close();
    } else {
      select.focus();
      show(select);
    }
  }

  function onKeyDown(e) {
    const select = e.currentTarget;
    const mine = open && open.select === select;
    if (!mine) {
      const opens = OPEN_KEYS.has(e.key) || (e.altKey && (e.key === 'ArrowDown' || e.key === 'ArrowUp'));
      if (opens && !select.disabled) {
        e.preventDefault();
        show(select);
      }
      return;
    }
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: 5, PageUp: -5 };
    if (e.key in moves) {
      mark(open.active + moves[e.key]);
    } else if (e.key === 'Home' || e.key === 'End') {
      mark(e.key === 'Home' ? 0 : items().length - 1);
    } else if (e.key === 'Enter' || e.key === ' ') {
      choose(open.active);
    } else if (e.key === 'Escape') {
      close();
    } else if (e.key === 'Tab') {
      close();
      return; // the focus moves on as usual
    } else {
      return;
    }
    e.preventDefault();
  }

  function attach(select) {
    select.setAttribute('aria-haspopup', 'listbox');
    select.setAttribute('aria-expanded', 'false');
    select.addEventListener('mousedown', onMouseDown);
    select.addEventListener('keydown', onKeyDown);
    select.addEventListener('blur', close);
  }

  // A press anywhere else, a scroll or a resized window closes the list.
  document.addEventListener('mousedown', (e) => {
    if (open && !open.list.contains(e.target) && e.target !== open.select) close();
  }, true);
  document.addEventListener('scroll', (e) => {
    if (open && !open.list.contains(e.target)) close();
  }, true);
  window.addEventListener('resize', close);

  document.querySelectorAll('select').forEach(attach);
})();
