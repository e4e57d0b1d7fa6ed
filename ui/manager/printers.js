// Printers: what is installed, the ports, a network scan on request, the test page and drawer,
// which printer takes receipts and which kitchen tickets, and the print preview drawn from the
// bytes the host renders for the printer.

import { invoke } from '../shared/bridge.js';
import { receiptDocument } from '../shared/orders.js';
import { charsetFor, printerArgs, printTestPage } from '../shared/printing.js';
import { PRINTER_CHARSETS, saveSettings } from '../shared/settings.js';
import { t } from '../shared/i18n.js';
import { el } from '../shared/widgets.js';
import { card, run, table } from './cards.js';
import { parseEscPos, renderPaper } from './escpos.js';

// The sample order of the preview: two lines, a note, a modifier.
export const SAMPLE_LINES = [
  { key: 's1', productId: 'sample-burger', name: 'Burger', unitMinor: 1200, quantity: 2, notes: 'no onion',
    modifiers: [{ name: 'Extra cheese', priceMinor: 100 }], seat: null, course: null },
  { key: 's2', productId: 'sample-cola', name: 'Cola', unitMinor: 250, quantity: 1, notes: '', modifiers: [], seat: null, course: null },
];

export function previewDocuments(settings, now = new Date()) {
  const common = { orderNumber: 'PREVIEW-1', tableNumber: 12, lines: SAMPLE_LINES, settings, staff: 'Manager', now };
  return {
    receipt: receiptDocument({ ...common, template: 'POS', payment: { method: 'Cash' } }),
    kitchen: receiptDocument({ ...common, template: 'KITCHEN' }),
  };
}

export function printersSection(ctx) {
  const chosen = card(t('console.printers.chosen'), { id: 'chosen-printers' });
  const installed = card(t('console.printers.installed'), { id: 'installed-printers',
    actions: [el('button', { type: 'button', id: 'list-printers', onclick: (e) => listInstalled(e.currentTarget) }, t('console.printers.list'))] });
  const ports = card(t('console.printers.ports'), { id: 'printer-ports',
    actions: [el('button', { type: 'button', id: 'scan-ports', onclick: (e) => listPorts(e.currentTarget) }, t('console.printers.scanPorts'))] });
  const network = card(t('console.printers.network'), { id: 'network-printers',
    actions: [el('button', { type: 'button', id: 'scan-network', onclick: (e) => scanNetwork(e.currentTarget) }, t('console.printers.scanNetwork'))] });
  const preview = card(t('console.printers.preview'), { id: 'print-preview',
    actions: [el('button', { type: 'button', id: 'refresh-preview', onclick: (e) => drawPreview(e.currentTarget) }, t('console.printers.redraw'))] });

  const receiptPort = el('input', { type: 'text', id: 'receipt-port', value: ctx.settings.receiptPrinterPort, placeholder: t('console.printers.receiptPlaceholder') });
  const kitchenPort = el('input', { type: 'text', id: 'kitchen-port', value: ctx.settings.kitchenPrinterPort, placeholder: t('console.printers.kitchenPlaceholder') });
  const portArg = (input) => (input.value.trim() ? { printerPort: input.value.trim() } : {});
  const charsetPicker = (id, value) => el('select', { id, onchange: () => { savePorts(); drawPreview(); } },
    PRINTER_CHARSETS.map((c) => el('option', { value: c, selected: c === value }, t(`printing.charsets.${c}`))));
  const receiptCharset = charsetPicker('receipt-charset', ctx.settings.receiptPrinterCharset);
  const kitchenCharset = charsetPicker('kitchen-charset', ctx.settings.kitchenPrinterCharset);
  const columns = el('select', { id: 'paper-columns', onchange: () => { savePorts(); drawPreview(); } },
    [...new Set([32, 40, 42, 48, ctx.settings.paperColumns])].sort((a, b) => a - b)
      .map((n) => el('option', { value: String(n), selected: n === ctx.settings.paperColumns }, String(n))));
  chosen.fill(el('div.stack', {},
    el('label.field', {}, el('span', {}, t('console.printers.receiptsOn')), receiptPort),
    el('label.field', {}, el('span', {}, t('printing.receiptCharset')), receiptCharset),
    el('label.field', {}, el('span', {}, t('console.printers.kitchenOn')), kitchenPort),
    el('label.field', {}, el('span', {}, t('printing.kitchenCharset')), kitchenCharset),
    el('label.field', {}, el('span', {}, t('printing.columns')), columns),
    el('div.actions', {},
      el('button.primary', { type: 'button', id: 'save-printers', onclick: savePorts }, t('common.save')),
      el('button', { type: 'button', id: 'test-receipt', onclick: (e) => testPage('receipt', receiptPort, receiptCharset, e.currentTarget) }, t('console.printers.testReceipts')),
      el('button', { type: 'button', id: 'test-kitchen', onclick: (e) => testPage('kitchen', kitchenPort, kitchenCharset, e.currentTarget) }, t('console.printers.testKitchen')),
      el('button', { type: 'button', id: 'test-drawer', onclick: (e) => drawer(e.currentTarget) }, t('console.printers.openDrawer')),
      el('button', { type: 'button', id: 'print-sample', onclick: (e) => printSample(e.currentTarget) }, t('console.printers.printPreview')))));

  function savePorts() {
    ctx.setSettings(saveSettings({ ...ctx.settings, receiptPrinterPort: receiptPort.value, kitchenPrinterPort: kitchenPort.value,
      receiptPrinterCharset: receiptCharset.value, kitchenPrinterCharset: kitchenCharset.value, paperColumns: columns.value }));
    chosen.status('ok', t('console.printers.saved'));
  }

  function use(port) {
    return el('span.row', {},
      el('button', { type: 'button', onclick: () => { receiptPort.value = port; savePorts(); } }, t('console.printers.useReceipts')),
      el('button', { type: 'button', onclick: () => { kitchenPort.value = port; savePorts(); } }, t('console.printers.useKitchen')));
  }

  async function testPage(which, input, charset, button) {
    const ok = await run(chosen, () => printTestPage({ which, port: input.value.trim(), charset: charset.value, settings: ctx.settings }),
      { facility: t('console.printers.testing'), doing: t('common.testPageFailed'), advice: '' }, button);
    if (ok !== undefined) chosen.status('ok', t('console.printers.testSent', { port: input.value.trim() || 'USB001' }));
  }

  async function drawer(button) {
    const ok = await run(chosen, () => invoke('open_cash_drawer', portArg(receiptPort)),
      { facility: t('console.printers.drawer'), doing: t('health.failed.drawer'), advice: '' }, button);
    if (ok !== undefined) chosen.status('ok', t('health.done.drawer'));
  }

  // Prints the documents the preview shows, so paper and page come from one stream.
  async function printSample(button) {
    if (!shown) await drawPreview();
    if (!shown) return;
    const { docs } = shown;
    const ok = await run(chosen, async () => {
      await invoke('print_receipt', { orderData: docs.receipt, ...printerArgs('POS', ctx.settings) });
      await invoke('print_receipt', { orderData: docs.kitchen, ...printerArgs('KITCHEN', ctx.settings) });
      return true;
    }, { facility: t('console.printers.printing'), doing: t('errors.printer'), advice: '' }, button);
    if (ok) chosen.status('ok', t('console.printers.previewPrinted'));
  }

  async function listInstalled(button) {
    const list = await run(installed, () => invoke('list_windows_printers'),
      { facility: t('console.printers.installed'), doing: t('console.printers.listFailed'), advice: '' }, button);
    if (!list) return;
    installed.fill(table([t('console.printers.name'), t('health.printer.port'), t('health.printer.driver'), t('health.device.connection'), t('console.printers.useFor')],
      list.map((p) => [p.name, p.port, p.driver, p.connection, use(p.port)]), { empty: t('console.printers.noneInstalled') }));
  }

  async function listPorts(button) {
    const list = await run(ports, () => invoke('scan_printer_ports'),
      { facility: t('console.printers.ports'), doing: t('console.printers.portsFailed'), advice: '' }, button);
    if (!list) return;
    ports.fill(table([t('health.printer.port'), t('console.printers.useFor')], list.map((p) => [p, use(p)])));
  }

  async function scanNetwork(button) {
    network.status('', t('console.printers.scanning'));
    const list = await run(network, () => invoke('scan_escpos_network_printers'),
      { facility: t('console.printers.network'), doing: t('console.printers.scanFailed'), advice: '' }, button);
    if (!list) return;
    network.status('', t('console.printers.found', { count: list.length }));
    network.fill(table([t('console.printers.printer'), t('console.printers.address'), t('console.printers.useFor')], list.map((p) => [p.name, p.port, use(p.port)]),
      { empty: t('console.printers.noneAnswered') }));
  }

  let shown = null;
  async function drawPreview(button) {
    const docs = previewDocuments(ctx.settings);
    const words = { facility: t('console.printers.preview'), doing: t('console.printers.previewFailed'), advice: '' };
    // Rendered in each printer's character set and read back in it: what the paper will show.
    const page = (template) => (charsetFor(template, ctx.settings) === 'utf-8' ? {} : { codePage: charsetFor(template, ctx.settings) });
    const rendered = await run(preview, async () => ({
      receipt: await invoke('render_receipt_bytes', { orderData: docs.receipt, ...page('POS') }),
      kitchen: await invoke('render_receipt_bytes', { orderData: docs.kitchen, ...page('KITCHEN') }),
    }), words, button);
    if (!rendered) return;
    shown = { docs, bytes: rendered };
    globalThis.qrnManager.preview = shown;
    preview.fill(el('div.papers', {},
      el('figure', { id: 'preview-receipt' }, el('figcaption', {}, t('console.printers.receipt')), renderPaper(parseEscPos(rendered.receipt))),
      el('figure', { id: 'preview-kitchen' }, el('figcaption', {}, t('console.printers.kitchenTicket')), renderPaper(parseEscPos(rendered.kitchen)))));
  }

  ctx.loading?.(drawPreview());
  return [chosen.node, preview.node, installed.node, ports.node, network.node];
}
