// Receipts and kitchen tickets go through the store's print-job list first, so a printer that is
// off never loses one: the job is marked failed, shown, and can be printed again.

import { errorText, invoke } from './bridge.js';
import { formatDateTime, t } from './i18n.js';
import { PRINTER_CHARSETS } from './settings.js';

export function portFor(template, settings) {
  const port = template === 'KITCHEN' ? settings.kitchenPrinterPort : settings.receiptPrinterPort;
  return port || undefined;
}

// The character set of the printer a document goes to (the host's name for it).
export function charsetFor(template, settings) {
  const set = template === 'KITCHEN' ? settings.kitchenPrinterCharset : settings.receiptPrinterCharset;
  return PRINTER_CHARSETS.includes(set) ? set : 'utf-8';
}

// The print arguments for a printer: its port (none: the host's default) and character set.
export function printerArgs(template, settings) {
  const args = {};
  const port = portFor(template, settings);
  if (port) args.printerPort = port;
  const codePage = charsetFor(template, settings);
  if (codePage !== 'utf-8') args.codePage = codePage;
  return args;
}

// Kitchen tickets print only on a kitchen printer that is set: a till whose kitchen reads a
// display prints none (and shows no printer error after each send).
export const printsKitchenTickets = (settings) => Boolean(settings.printKitchenTickets && settings.kitchenPrinterPort);

// What a printer failure means and what to do, in the station's language and naming screens
// that exist; the host's own text stays under Details.
export function printerAdvice(error) {
  const text = String(error ?? '');
  if (/Virtual printer|No physical printer|No receipt printer found|Printer not found|No printer/i.test(text)) return t('printing.advice.choose');
  if (/Ethernet printer connect failed|Invalid printer address/i.test(text)) return t('printing.advice.network');
  if (/write failed|Could not open printer port|Could not print/i.test(text)) return t('printing.advice.offline');
  if (/Unknown character set/i.test(text)) return t('printing.advice.charset');
  return t('printing.advice.other');
}

// The test page in the station's language: which printer it is, its port and character set,
// the letters the language needs, when it was printed.
export function testPageLines({ which, port, charset, settings, now = new Date() }) {
  return [
    t('printing.testPage.title'),
    t(`printing.testPage.${which}`),
    settings?.restaurantName ? t('printing.testPage.restaurant', { name: settings.restaurantName }) : null,
    t('printing.testPage.port', { port: port || '—' }),
    t('printing.testPage.charset', { charset: t(`printing.charsets.${charset || 'utf-8'}`) }),
    t('printing.testPage.letters'),
    t('printing.testPage.when', { when: formatDateTime(now) }),
    '',
    t('printing.testPage.ok'),
  ].filter((line) => line != null).map((line) => line.slice(0, 60));
}

export function printTestPage({ which = 'receipt', port = '', charset = 'utf-8', settings = null }) {
  const args = { lines: testPageLines({ which, port, charset, settings }) };
  if (port) args.printerPort = port;
  if (charset && charset !== 'utf-8') args.codePage = charset;
  return invoke('print_test_page', args);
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
  const args = { orderData: doc, ...printerArgs(doc.template, settings) };
  try {
    await invoke('print_receipt', args);
    if (id) await invoke('mark_print_job_printed', { id }).catch(() => {});
    return { ok: true, jobId: id };
  } catch (e) {
    const error = errorText(e);
    if (id) await invoke('mark_print_job_failed', { id, error }).catch(() => {});
    return { ok: false, jobId: id, error, advice: printerAdvice(error) };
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
