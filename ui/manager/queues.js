// The sync queue (what has not reached the cloud yet, with each failure's error and next try,
// and "send now") and the print-job queue (failed prints, printed again on request).

import { invoke } from '../shared/bridge.js';
import { formatDateTime, t } from '../shared/i18n.js';
import { el, syncItemText } from '../shared/widgets.js';
import { printAgain } from '../shared/printing.js';
import { card, run, table } from './cards.js';
import { storedTime } from '../shared/times.js';

export function itemState(item) {
  if (item.retries >= item.maxRetries) return 'failed';
  if (item.lastError) return 'retrying';
  return 'waiting';
}

// The host sends one due item per call: go on while items leave the queue, stop at the first
// one that stays (its error shows in the list). Answers how many went.
export async function sendAll() {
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
}

const STATE_MARKS = { failed: '⚠', retrying: '↻', waiting: '…' };

export function syncSection(ctx) {
  const queue = card(t('console.sync.title'), { id: 'sync-card', actions: [
    el('button', { type: 'button', onclick: (e) => load(e.currentTarget) }, t('console.refresh')),
    el('button.primary', { type: 'button', id: 'send-now', onclick: (e) => sendNow(e.currentTarget) }, t('console.sync.sendNow'))] });
  const jobs = card(t('console.jobs.title'), { id: 'jobs-card', actions: [
    el('button', { type: 'button', onclick: (e) => loadJobs(e.currentTarget) }, t('console.refresh'))] });
  const words = { facility: t('console.sync.title'), doing: t('console.sync.readFailed'), advice: t('console.tryRefresh') };

  async function load(button, sent = 0) {
    const got = await run(queue, async () => ({
      status: await invoke('get_sync_queue_status'),
      items: await invoke('list_sync_queue_items', { limit: 200 }),
    }), words, button);
    if (!got) return;
    const { status, items } = got;
    queue.status(status.failed ? 'danger' : status.total ? 'warning' : 'ok',
      [sent ? t('console.sync.sentNow', { count: sent }) : '', status.total
        ? t('console.sync.summary', { total: status.total, pending: status.pending, failed: status.failed })
        : t('console.sync.allIn')].filter(Boolean).join(' '));
    queue.fill(table([t('console.sync.what'), t('console.sync.state'), t('console.sync.tries'), t('console.sync.lastError'),
      t('console.sync.nextTry')], items.map((i) => {
      const s = itemState(i);
      const next = i.nextAttemptAt ? storedTime(i.nextAttemptAt) : null;
      return [syncItemText(i),
      el('span.chip', { dataset: { state: s } }, `${STATE_MARKS[s]} ${t(`console.sync.itemState.${s}`)}`),
      `${i.retries}/${i.maxRetries}`, i.lastError ?? '', next ? formatDateTime(next) : t('console.sync.now')];
    }), { empty: t('console.sync.empty') }));
    ctx.onSync?.(status);
  }

  async function sendNow(button) {
    const sent = await run(queue, sendAll, { facility: t('console.sync.title'), doing: t('console.sync.sendFailed'),
      advice: '' }, button);
    if (sent !== undefined) await load(null, sent);
  }

  async function loadJobs(button) {
    const list = await run(jobs, () => invoke('list_pending_print_jobs', { limit: 100 }),
      { facility: t('console.jobs.title'), doing: t('console.jobs.readFailed'), advice: t('console.tryRefresh') }, button);
    if (!list) return;
    jobs.status(list.length ? 'warning' : 'ok', list.length ? t('console.jobs.notPrinted', { count: list.length }) : t('console.jobs.allOut'));
    jobs.fill(table([t('console.jobs.order'), t('console.jobs.kind'), t('console.jobs.state'), t('console.sync.tries'),
      t('console.sync.lastError'), ''], list.map((j) => [
      j.orderNumber ?? j.orderId, t(j.template === 'KITCHEN' ? 'console.jobs.kitchenTicket' : 'console.jobs.receipt'),
      t(`console.jobs.status.${j.status === 'failed' ? 'failed' : 'pending'}`),
      `${j.retries}/${j.maxRetries}`, j.lastError ?? '',
      el('button', { type: 'button', dataset: { job: j.id }, onclick: (e) => reprint(j, e.currentTarget) }, t('console.jobs.printAgain')),
    ]), { empty: t('console.jobs.empty') }));
  }

  async function reprint(job, button) {
    const r = await run(jobs, () => printAgain(job, ctx.settings), { doing: t('errors.printer') }, button);
    if (r && !r.ok) jobs.status('danger', t('errors.printer'), r.error);
    else if (r) jobs.status('ok', t('console.jobs.printed', { order: job.orderNumber ?? job.orderId }));
    if (r?.ok) loadJobs();
  }

  ctx.loading?.(Promise.all([load(), loadJobs()]));
  return [queue.node, jobs.node];
}
