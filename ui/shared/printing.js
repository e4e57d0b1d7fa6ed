// Receipts and kitchen tickets go through the store's print-job list first, so a printer that is
// off never loses one: the job is marked failed, shown, and can be printed again.

import { errorText, invoke } from './bridge.js';

export function portFor(template, settings) {
  const port = template === 'KITCHEN' ? settings.kitchenPrinterPort : settings.receiptPrinterPort;
  return port || undefined;
}

// Records the job, prints it and marks the outcome. Never rejects: answers {ok, jobId, error}.
export async function printJob({ doc, orderId, orderNumber, settings, jobId = null }) {
  let id = jobId;
  try {
    id ??= await invoke('enqueue_print_job', {
      orderId, orderNumber, template: doc.template, payload: JSON.stringify(doc),
    });
  } catch (e) {
    // Without a job record the print is still tried; only the retry list misses it.
    id = null;
  }
  const args = { orderData: doc };
  const port = portFor(doc.template, settings);
  if (port) args.printerPort = port;
  try {
    await invoke('print_receipt', args);
    if (id) await invoke('mark_print_job_printed', { id }).catch(() => {});
    return { ok: true, jobId: id };
  } catch (e) {
    const error = errorText(e);
    if (id) await invoke('mark_print_job_failed', { id, error }).catch(() => {});
    return { ok: false, jobId: id, error };
  }
}

// Jobs still to print (failed ones included, until they run out of tries).
export async function pendingJobs() {
  try {
    return await invoke('list_pending_print_jobs', { limit: 50 });
  } catch {
    return [];
  }
}

export async function printAgain(job, settings) {
  let doc;
  try {
    doc = JSON.parse(job.payload);
  } catch {
    return { ok: false, error: 'the saved job cannot be read' };
  }
  return printJob({ doc, orderId: job.orderId, orderNumber: job.orderNumber, settings, jobId: job.id });
}
