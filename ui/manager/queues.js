// The sync queue (what has not reached the cloud yet, with each failure's error and next try,
// and "send now") and the print-job queue (failed prints, printed again on request).

import { invoke } from '../shared/bridge.js';
import { el } from '../shared/widgets.js';
import { printAgain } from '../shared/printing.js';
import { card, run, table } from './cards.js';
import { storedTime } from './day-report.js';

const when = (text) => {
  const d = storedTime(text);
  return d ? d.toLocaleString([], { dateStyle: 'short', timeStyle: 'medium' }) : '—';
};

export function itemState(item) {
  if (item.retries >= item.maxRetries) return 'failed';
  if (item.lastError) return 'retrying';
  return 'waiting';
}

export function syncSection(ctx) {
  const queue = card('Cloud sync queue', { id: 'sync-card', actions: [
    el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, 'Refresh'),
    el('button.primary', { type: 'button', id: 'send-now', onclick: (e) => sendNow(e.currentTarget) }, 'Send now')] });
  const jobs = card('Print jobs', { id: 'jobs-card', actions: [
    el('button', { type: 'button', onclick: (e) => loadJobs(e.currentTarget) }, 'Refresh')] });
  const words = { facility: 'The sync queue', doing: 'Reading the sync queue', advice: 'Try Refresh.' };

  async function load(button, sent = 0) {
    const got = await run(queue, async () => ({
      status: await invoke('get_sync_queue_status'),
      items: await invoke('list_sync_queue_items', { limit: 200 }),
    }), words, button);
    if (!got) return;
    const { status, items } = got;
    queue.status(status.failed ? 'danger' : status.total ? 'warning' : 'ok',
      `${sent ? `${sent} sent now. ` : ''}${status.total
        ? `${status.total} not yet in the cloud · ${status.pending} due now · ${status.failed} out of tries`
        : 'Everything is in the cloud.'}`);
    queue.fill(table(['What', 'State', 'Tries', 'Last error', 'Next try'], items.map((i) => {
      const s = itemState(i);
      return [`${i.entityType} ${i.action} · ${i.entityId.slice(0, 8)}`,
        el('span.chip', { dataset: { state: s } }, s === 'failed' ? '⚠ failed' : s === 'retrying' ? '↻ retrying' : '… waiting'),
        `${i.retries}/${i.maxRetries}`, i.lastError ?? '', i.nextAttemptAt ? when(i.nextAttemptAt) : 'now'];
    }), { empty: 'The queue is empty.' }));
    ctx.onSync?.(status);
  }

  // The host sends one due item per call: go on while items leave the queue, stop at the
  // first one that stays (its error shows in the list).
  async function sendNow(button) {
    const sent = await run(queue, async () => {
      let count = 0;
      for (let i = 0; i < 500; i += 1) {
        const before = await invoke('get_sync_queue_status');
        if (!before.pending) break;
        await invoke('trigger_sync_now');
        const after = await invoke('get_sync_queue_status');
        if (after.total >= before.total) break;
        count += before.total - after.total;
      }
      return count;
    }, { facility: 'Sending to the cloud', doing: 'Send now', advice: 'Check the internet connection and try again.' }, button);
    if (sent !== undefined) await load(null, sent);
  }

  async function loadJobs(button) {
    const list = await run(jobs, () => invoke('list_pending_print_jobs', { limit: 100 }),
      { facility: 'The print-job list', doing: 'Reading the print jobs', advice: 'Try Refresh.' }, button);
    if (!list) return;
    jobs.status(list.length ? 'warning' : 'ok', list.length ? `${list.length} not printed yet.` : 'Every print job went out.');
    jobs.fill(table(['Order', 'Kind', 'State', 'Tries', 'Last error', ''], list.map((j) => [
      j.orderNumber ?? j.orderId, j.template === 'KITCHEN' ? 'Kitchen ticket' : 'Receipt', j.status,
      `${j.retries}/${j.maxRetries}`, j.lastError ?? '',
      el('button', { type: 'button', dataset: { job: j.id }, onclick: (e) => reprint(j, e.currentTarget) }, 'Print again'),
    ]), { empty: 'No print jobs waiting.' }));
  }

  async function reprint(job, button) {
    const r = await run(jobs, () => printAgain(job, ctx.settings), {}, button);
    if (r && !r.ok) jobs.status('danger', `Printing failed again: ${r.error}. Check the printer's power and paper, then try again.`);
    else if (r) jobs.status('ok', `Printed order ${job.orderNumber ?? job.orderId}.`);
    if (r?.ok) loadJobs();
  }

  load();
  loadJobs();
  return [queue.node, jobs.node];
}
