// Times as the host stores them.

// A stored timestamp as a Date: RFC 3339, or SQLite's "YYYY-MM-DD HH:MM:SS" (UTC).
export function storedTime(text) {
  const t = String(text ?? '');
  const iso = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(t) ? `${t.replace(' ', 'T')}Z` : t;
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? null : d;
}
