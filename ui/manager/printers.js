// Printers: what is installed, the ports, a network scan on request, the test page and drawer,
// which printer takes receipts and which kitchen tickets, and the print preview drawn from the
// bytes the host renders for the printer.

import { invoke } from '../shared/bridge.js';
import { receiptDocument } from '../shared/orders.js';
import { saveSettings } from '../shared/settings.js';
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
  const chosen = card('Chosen printers', { id: 'chosen-printers' });
  const installed = card('Installed printers', { id: 'installed-printers',
    actions: [el('button', { type: 'button', id: 'list-printers', onclick: (e) => listInstalled(e.currentTarget) }, 'List')] });
  const ports = card('Ports', { id: 'printer-ports',
    actions: [el('button', { type: 'button', id: 'scan-ports', onclick: (e) => listPorts(e.currentTarget) }, 'Scan ports')] });
  const network = card('Network printers', { id: 'network-printers',
    actions: [el('button', { type: 'button', id: 'scan-network', onclick: (e) => scanNetwork(e.currentTarget) }, 'Scan the network')] });
  const preview = card('Print preview (80 mm)', { id: 'print-preview',
    actions: [el('button', { type: 'button', id: 'refresh-preview', onclick: (e) => drawPreview(e.currentTarget) }, 'Redraw')] });

  const receiptPort = el('input', { type: 'text', id: 'receipt-port', value: ctx.settings.receiptPrinterPort, placeholder: 'USB001 (default)' });
  const kitchenPort = el('input', { type: 'text', id: 'kitchen-port', value: ctx.settings.kitchenPrinterPort, placeholder: 'e.g. 192.168.1.50:9100' });
  const portArg = (input) => (input.value.trim() ? { printerPort: input.value.trim() } : {});
  chosen.fill(el('div.stack', {},
    el('label.field', {}, el('span', {}, 'Receipts print on'), receiptPort),
    el('label.field', {}, el('span', {}, 'Kitchen tickets print on'), kitchenPort),
    el('div.actions', {},
      el('button.primary', { type: 'button', id: 'save-printers', onclick: savePorts }, 'Save'),
      el('button', { type: 'button', id: 'test-receipt', onclick: (e) => testPage(receiptPort, e.currentTarget) }, 'Test page: receipts'),
      el('button', { type: 'button', id: 'test-kitchen', onclick: (e) => testPage(kitchenPort, e.currentTarget) }, 'Test page: kitchen'),
      el('button', { type: 'button', id: 'test-drawer', onclick: (e) => drawer(e.currentTarget) }, 'Open cash drawer'),
      el('button', { type: 'button', id: 'print-sample', onclick: (e) => printSample(e.currentTarget) }, 'Print the preview'))));

  function savePorts() {
    ctx.setSettings(saveSettings({ ...ctx.settings, receiptPrinterPort: receiptPort.value, kitchenPrinterPort: kitchenPort.value }));
    chosen.status('ok', 'Saved. This station prints receipts and tickets on these ports.');
  }

  function use(port) {
    return el('span.row', {},
      el('button', { type: 'button', onclick: () => { receiptPort.value = port; savePorts(); } }, 'Receipts'),
      el('button', { type: 'button', onclick: () => { kitchenPort.value = port; savePorts(); } }, 'Kitchen'));
  }

  async function testPage(input, button) {
    const ok = await run(chosen, () => invoke('print_test_page', portArg(input)),
      { facility: 'Test printing', doing: `Test page on ${input.value.trim() || 'USB001'}`,
        advice: 'Check that the printer is on, has paper and is on that port.' }, button);
    if (ok !== undefined) chosen.status('ok', `Test page sent to ${input.value.trim() || 'USB001'}.`);
  }

  async function drawer(button) {
    const ok = await run(chosen, () => invoke('open_cash_drawer', portArg(receiptPort)),
      { facility: 'The cash drawer', doing: 'Opening the cash drawer',
        advice: 'The drawer hangs on the receipt printer (RJ11 socket); check its cable.' }, button);
    if (ok !== undefined) chosen.status('ok', 'Drawer pulse sent.');
  }

  // Prints the documents the preview shows, so paper and page come from one stream.
  async function printSample(button) {
    if (!shown) await drawPreview();
    if (!shown) return;
    const { docs } = shown;
    const ok = await run(chosen, async () => {
      await invoke('print_receipt', { orderData: docs.receipt, ...portArg(receiptPort) });
      await invoke('print_receipt', { orderData: docs.kitchen, ...portArg(kitchenPort) });
      return true;
    }, { facility: 'Printing', doing: 'Printing the preview', advice: 'Check the printers with a test page.' }, button);
    if (ok) chosen.status('ok', 'The preview was printed: receipt and kitchen ticket.');
  }

  async function listInstalled(button) {
    const list = await run(installed, () => invoke('list_windows_printers'),
      { facility: 'The list of installed printers', doing: 'Listing printers', advice: 'Try again; the print spooler may be busy.' }, button);
    if (!list) return;
    installed.fill(table(['Name', 'Port', 'Driver', 'Connection', 'Use for'],
      list.map((p) => [p.name, p.port, p.driver, p.connection, use(p.port)]), { empty: 'No printers are installed on this machine.' }));
  }

  async function listPorts(button) {
    const list = await run(ports, () => invoke('scan_printer_ports'),
      { facility: 'The port list', doing: 'Listing ports', advice: 'Try again.' }, button);
    if (!list) return;
    ports.fill(table(['Port', 'Use for'], list.map((p) => [p, use(p)])));
  }

  async function scanNetwork(button) {
    network.status('', 'Scanning this network for printers on port 9100…');
    const list = await run(network, () => invoke('scan_escpos_network_printers'),
      { facility: 'The network scan', doing: 'Scanning the network', advice: 'Connect this machine to the restaurant network first.' }, button);
    if (!list) return;
    network.status('', `${list.length} found.`);
    network.fill(table(['Printer', 'Address', 'Use for'], list.map((p) => [p.name, p.port, use(p.port)]),
      { empty: 'No printer answered on port 9100.' }));
  }

  let shown = null;
  async function drawPreview(button) {
    const docs = previewDocuments(ctx.settings);
    const words = { facility: 'The print preview', doing: 'Rendering the preview', advice: 'Try Redraw.' };
    const rendered = await run(preview, async () => ({
      receipt: await invoke('render_receipt_bytes', { orderData: docs.receipt }),
      kitchen: await invoke('render_receipt_bytes', { orderData: docs.kitchen }),
    }), words, button);
    if (!rendered) return;
    shown = { docs, bytes: rendered };
    globalThis.qrnManager.preview = shown;
    preview.fill(el('div.papers', {},
      el('figure', { id: 'preview-receipt' }, el('figcaption', {}, 'Customer receipt'), renderPaper(parseEscPos(rendered.receipt))),
      el('figure', { id: 'preview-kitchen' }, el('figcaption', {}, 'Kitchen ticket'), renderPaper(parseEscPos(rendered.kitchen)))));
  }

  drawPreview();
  return [chosen.node, preview.node, installed.node, ports.node, network.node];
}
