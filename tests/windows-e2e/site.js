// The site's own scripts for the Windows end-to-end test: what the demo back
// office's pages define (tools/demo-site), for the page host to run in each
// document after the web view's document scripts.
'use strict';

const TILL = `
window.tillbrioOpenPrinterSettings = () => {
  window.printerSettingsOpened = (window.printerSettingsOpened || 0) + 1;
};`;

// An inner frame of another origin that tries to print, as the demo's /cadre.
const FOREIGN_FRAME = `
window.frameReport = { sawBridge: typeof window.tillbrioPrinter !== 'undefined' };
window.chrome.webview.addEventListener('message', event => { window.frameReport.answer = event.data; });
window.chrome.webview.postMessage(JSON.stringify({ id: 0, nonce: 'guessed', name: 'tillbrioPrinter', args: [] }));`;

exports.pageScript = (url, top) => {
  const path = new URL(url).pathname;
  if (!top) return path === '/cadre' ? FOREIGN_FRAME : '';
  return path === '/boutiques/demo/caisse' ? TILL : '';
};
