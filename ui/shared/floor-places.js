// Places of tables on an area's plan, for the till's floor and the console's plan alike: a table
// keeps the cell it was saved at; one saved without a place, or on a cell another table of its
// area already holds, takes the next free cell, row by row, so no two tables ever share a tile.

// Cells a row holds when a place is given for the first time.
export const PLAN_COLUMNS = 6;

const cell = (x, y) => `${x},${y}`;
const placed = (v) => Number.isInteger(v) && v >= 0 && v <= 99;

// The first free cell (from 0, row by row) among `taken` (a Set of "x,y").
export function freePlace(taken, columns = PLAN_COLUMNS) {
  for (let i = 0; ; i += 1) {
    const x = i % columns;
    const y = Math.floor(i / columns);
    if (!taken.has(cell(x, y))) return { x, y };
  }
}

// The tables of one area, each with `x` and `y` of its own: saved places first (the lower
// number keeps a contested cell), then the others in number order on the free cells.
export function placeTables(tables, columns = PLAN_COLUMNS) {
  const taken = new Set();
  const out = new Map();
  const byNumber = [...tables].sort((a, b) => (a.table_number ?? 0) - (b.table_number ?? 0));
  const later = [];
  for (const t of byNumber) {
    const key = cell(t.position_x, t.position_y);
    if (placed(t.position_x) && placed(t.position_y) && !taken.has(key)) {
      taken.add(key);
      out.set(t, { x: t.position_x, y: t.position_y });
    } else later.push(t);
  }
  for (const t of later) {
    const p = freePlace(taken, columns);
    taken.add(cell(p.x, p.y));
    out.set(t, p);
  }
  return tables.map((t) => ({ ...t, ...out.get(t) }));
}
