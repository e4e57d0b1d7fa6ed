// What the floor plan shows for each table, from the orders the store holds and the lines not
// yet sent. Pure, so it is tested without a screen.

export const TableState = Object.freeze({
  FREE: 'free', OPEN: 'open', SENT: 'sent', READY: 'ready', PAYING: 'paying',
});

export const STATE_WORDS = {
  free: 'Free', open: 'Not sent', sent: 'Sent', ready: 'Ready', paying: 'To pay',
};

export const STATE_ICONS = { free: '○', open: '✎', sent: '➜', ready: '✓', paying: '€' };

const OPEN_STATUSES = new Set(['pending', 'preparing', 'ready']);

export function isOpen(order) {
  return OPEN_STATUSES.has(String(order.status ?? '').toLowerCase());
}

export function tableState({ orders = [], draftLines = [], awaitingPayment = false }) {
  const open = orders.filter(isOpen);
  if (open.length && awaitingPayment) return TableState.PAYING;
  if (open.length) {
    return open.every((o) => String(o.status).toLowerCase() === 'ready') && !draftLines.length
      ? TableState.READY : TableState.SENT;
  }
  return draftLines.length ? TableState.OPEN : TableState.FREE;
}

// Areas in plan order, each with its tables placed on a grid (column, row from 1).
export function floorPlan(tables) {
  const areas = new Map();
  for (const t of tables) {
    const area = t.area || 'Floor';
    if (!areas.has(area)) areas.set(area, []);
    areas.get(area).push({ ...t, column: (t.position_x ?? 0) + 1, row: (t.position_y ?? 0) + 1 });
  }
  return [...areas.entries()].map(([name, list]) => ({ name, tables: list }));
}
