// Breakdown view: the per-agent panel, filled from a report's byAgent, with each agent's role.
'use strict';

const Agents = (() => {
  const ROLE_COLOR = {
    Duelist: '#ff6b6b',
    Initiator: '#18e0c8',
    Sentinel: '#ffd166',
    Controller: '#9b8bff',
  };
  const ROLE = new Map(Object.entries({
    Duelist: ['Jett', 'Reyna', 'Phoenix', 'Neon', 'Iso', 'Yoru', 'Raze'],
    Initiator: ['Sova', 'Fade', 'Skye', 'Breach', 'Kay_O', 'Gekko'],
    Sentinel: ['Killjoy', 'Cypher', 'Sage', 'Chamber', 'Deadlock', 'Vyse'],
    Controller: ['Brimstone', 'Omen', 'Viper', 'Astra', 'Harbor', 'Clove'],
  }).flatMap(([role, names]) => names.map((n) => [n, role])));

  // The name as it stands, else with every non-letter as "_" (Kay/O finds Kay_O); case-sensitive.
  function roleOf(name) {
    const text = typeof name === 'string' ? name : '';
    return ROLE.get(text) || ROLE.get(text.replace(/[^A-Za-z]/g, '_')) || null;
  }

  function roleTag(name) {
    const role = roleOf(name);
    if (!role) return null;
    const tag = document.createElement('span');
    tag.className = 'role-tag';
    tag.style.color = ROLE_COLOR[role];
    tag.textContent = role;
    return tag;
  }

  function update(report) {
    if (!report || report.byAgent === undefined) return;
    Maps.fill($('agent-list'), report.byAgent,
      (e) => Maps.row(e, { tag: roleTag(e && e.name), withGames: true }));
  }

  return { update };
})();
