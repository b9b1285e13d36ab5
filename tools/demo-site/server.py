#!/usr/bin/env python3
"""A small point-of-sale back office for trying Tillbrio on this machine.

It serves the shop "demo" at http://127.0.0.1:8080/boutiques/demo/connexion: a
sign-in form that sets a session cookie, then a till page that lists the printers
through window.tillbrioPrinter, prints a sample ESC/POS ticket on the chosen one,
shows every answer, and offers window.tillbrioOpenPrinterSettings. It can also ask
how the chosen printer is, and print a ticket with confirmation: the printer's
state is shown before the ticket and what became of it after. It also has what
the client must resist: links and windows to another origin (the same server on a
second port), a 404 page, a 503 page, and an inner frame of the other origin that
tries to print.

Usage: server.py [--host 127.0.0.1] [--port 8080] [--other-port 8081]
Python's standard library only.
"""

import argparse
import html
import http.server
import secrets
import threading
from urllib.parse import parse_qs, urlsplit

SHOP = "demo"
# Sessions live in memory: a restart of the server signs everyone out.
SESSIONS = set()


def page(title, body, script=""):
    return f"""<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>{html.escape(title)}</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
 body {{ font-family: Roboto, sans-serif; margin: 2rem; color: #1b1c1c; background: #f4f7f8; }}
 main {{ max-width: 720px; margin: auto; background: white; border-radius: 16px; padding: 1.5rem 2rem; }}
 button, select, input {{ font: inherit; padding: .4rem .8rem; margin: .2rem 0; }}
 pre {{ background: #eef2f2; padding: .8rem; white-space: pre-wrap; word-break: break-all; }}
 nav a {{ margin-right: 1rem; }}
 iframe {{ width: 100%; height: 140px; border: 1px dashed #999; }}
</style></head>
<body><main>{body}</main>{script}</body></html>"""


SIGN_IN = """<h1>Épicerie Démo</h1>
<p>Connexion à votre espace de caisse.</p>
<form method="post" action="/boutiques/demo/connexion">
 <label>Identifiant <input name="user" value="caisse" id="user"></label><br>
 <label>Mot de passe <input name="password" type="password" value="demo" id="password"></label><br>
 <button type="submit" id="sign-in">Se connecter</button>
</form>"""

TILL = """<h1>Caisse — Épicerie Démo</h1>
<nav>
 <a href="/boutiques/demo/caisse" id="home">Caisse</a>
 <a href="/boutiques/demo/absent" id="missing">Page absente (404)</a>
 <a href="/boutiques/demo/panne" id="down">Serveur en panne (503)</a>
 <a href="{other}/ailleurs" id="other-origin">Autre site</a>
 <a href="{other}/ailleurs" target="_blank" id="other-window">Autre site (nouvelle fenêtre)</a>
 <a href="/boutiques/demo/caisse?fenetre=1" target="_blank" id="same-window">Caisse (nouvelle fenêtre)</a>
</nav>
<h2>Imprimantes</h2>
<button id="list">Lister les imprimantes</button>
<select id="devices"></select>
<button id="print">Imprimer un ticket d’essai</button>
<button id="print-twice">Imprimer deux fois d’un coup</button>
<button id="settings">Réglages Bluetooth</button>
<h2>Ticket confirmé</h2>
<button id="status">État de l’imprimante</button>
<button id="print-confirmed">Imprimer et confirmer</button>
<p>État : <span id="printer-state">non demandé</span></p>
<p>Dernier ticket : <span id="print-outcome">aucun</span></p>
<h2>Réponses</h2>
<pre id="answers"></pre>
<h2>Cadre d’un autre site</h2>
<iframe src="{other}/cadre" id="foreign-frame"></iframe>"""

TILL_SCRIPT = """<script>
const answers = document.getElementById('answers');
function show(label, value) {
  answers.textContent = label + ' → ' + JSON.stringify(value) + '\\n' + answers.textContent;
  window.lastAnswers = (window.lastAnswers || []).concat([{label, value}]);
}
async function call(label, request) {
  try {
    const answer = await window.tillbrioPrinter.invoke(request);
    show(label, answer);
    return answer;
  } catch (error) {
    show(label, {exception: String(error && error.message || error)});
  }
}
// A sample ticket in ESC/POS: initialise, code page 858 (Western Europe with the
// euro sign), centred bold title, lines with accented letters, feed and cut.
function sampleTicket() {
  const cp858 = {'é': 0x82, 'è': 0x8A, 'à': 0x85, 'ç': 0x87, 'ê': 0x88, 'ô': 0x93, 'É': 0x90, '€': 0xD5, '’': 0x27};
  const bytes = [0x1B, 0x40, 0x1B, 0x74, 19, 0x1B, 0x61, 1, 0x1B, 0x45, 1];
  const text = s => { for (const ch of s) { const c = ch.charCodeAt(0); bytes.push(cp858[ch] ?? (c < 128 ? c : 0x3F)); } };
  text('Épicerie Démo\\n');
  bytes.push(0x1B, 0x45, 0, 0x1B, 0x61, 0);
  text('Café moulu          4,20 €\\n');
  text('Crème fraîche       2,15 €\\n');
  text('Pâté de campagne    3,90 €\\n');
  text('Total              10,25 €\\n');
  text('Merci et à bientôt !\\n');
  bytes.push(0x1B, 0x64, 4, 0x1D, 0x56, 0x42, 0);
  return bytes;
}
window.sampleTicket = sampleTicket;
document.getElementById('list').onclick = async () => {
  const answer = await call('list', {action: 'list'});
  const select = document.getElementById('devices');
  select.innerHTML = '';
  for (const device of (answer && answer.devices) || []) {
    const option = document.createElement('option');
    option.value = device.id;
    option.textContent = device.name;
    select.appendChild(option);
  }
};
document.getElementById('print').onclick = () =>
  call('print', {action: 'print', device: document.getElementById('devices').value, bytes: sampleTicket()});
document.getElementById('print-twice').onclick = () => {
  const device = document.getElementById('devices').value;
  call('print 1', {action: 'print', device, bytes: sampleTicket()});
  call('print 2', {action: 'print', device, bytes: sampleTicket()});
};
document.getElementById('settings').onclick = () => call('settings', {action: 'settings'});
// How the printer is, in one line for the person at the till.
async function showPrinterState(device) {
  const state = document.getElementById('printer-state');
  state.textContent = 'demande en cours…';
  const answer = await call('status', {action: 'status', device});
  state.textContent = !answer ? 'inconnu'
    : answer.ok ? (answer.text || 'inconnu') : 'indisponible (' + answer.error + ')';
  return answer;
}
// What became of a confirmed ticket: printed; queued, with the reason that
// Tillbrio's text gives (it prints by itself once the reason is cleared, so it
// must not be sent again); not printed, with the reason; or not known.
function describeOutcome(answer) {
  if (!answer) return 'non imprimé — pas de réponse';
  if (!answer.ok) return 'non imprimé — ' + answer.error;
  switch (answer.outcome) {
    case 'printed': return 'imprimé';
    case 'queued': return 'en attente — ' + answer.text;
    default: return 'issue inconnue — ' + answer.text;
  }
}
async function printConfirmed(device) {
  await showPrinterState(device);
  const outcome = document.getElementById('print-outcome');
  outcome.textContent = 'impression en cours…';
  const answer = await call('print confirmé', {action: 'print', device, bytes: sampleTicket(), confirm: true});
  outcome.textContent = describeOutcome(answer);
  return answer;
}
window.printConfirmed = printConfirmed;
window.showPrinterState = showPrinterState;
document.getElementById('status').onclick = () => showPrinterState(document.getElementById('devices').value);
document.getElementById('print-confirmed').onclick = () => printConfirmed(document.getElementById('devices').value);
// The shell calls this from its settings sheet ("Imprimantes et tickets").
window.tillbrioOpenPrinterSettings = () => {
  window.printerSettingsOpened = (window.printerSettingsOpened || 0) + 1;
  show('réglages imprimantes', {ouverts: window.printerSettingsOpened});
};
</script>"""

FOREIGN_FRAME = """<!doctype html><meta charset="utf-8"><p>Cadre d’un autre site.</p>
<pre id="frame-answer"></pre>
<script>
(async () => {
  const out = document.getElementById('frame-answer');
  const report = value => { out.textContent = JSON.stringify(value); parent.postMessage({frame: value}, '*'); };
  try {
    if (window.tillbrioPrinter) report({sawBridge: true, answer: await window.tillbrioPrinter.invoke({action: 'list'})});
    else report({sawBridge: false});
  } catch (error) { report({exception: String(error && error.message || error)}); }
})();
</script>"""


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "EpicerieDemo/1.0"
    other_origin = ""

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    def send_page(self, status, body, headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location, headers=()):
        self.send_response(303)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()

    def signed_in(self):
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "demo_session" and value in SESSIONS:
                return True
        return False

    def do_GET(self):
        path = urlsplit(self.path).path
        if self.server.is_other:
            if path == "/cadre":
                return self.send_page(200, FOREIGN_FRAME)
            return self.send_page(200, page("Autre site", "<h1>Autre site</h1><p>Vous avez quitté la caisse.</p>"))
        if path in ("/", "/boutiques/demo"):
            return self.redirect("/boutiques/demo/connexion")
        if path in ("/boutiques/demo/connexion", "/boutiques/demo/connexion/"):
            if self.signed_in():
                return self.redirect("/boutiques/demo/caisse")
            return self.send_page(200, page("Connexion", SIGN_IN))
        if path == "/boutiques/demo/caisse":
            if not self.signed_in():
                return self.redirect("/boutiques/demo/connexion")
            body = TILL.format(other=html.escape(self.other_origin))
            return self.send_page(200, page("Caisse", body, TILL_SCRIPT))
        if path == "/boutiques/demo/panne":
            return self.send_page(503, page("Indisponible", "<h1>Service indisponible</h1>"), [("Retry-After", "5")])
        return self.send_page(404, page("Page absente", "<h1>Page absente</h1><p>Cette page n’existe pas.</p>"))

    def do_POST(self):
        path = urlsplit(self.path).path
        if self.server.is_other or path not in ("/boutiques/demo/connexion", "/boutiques/demo/connexion/"):
            return self.send_page(404, page("Page absente", "<h1>Page absente</h1>"))
        length = min(int(self.headers.get("Content-Length") or 0), 64 * 1024)
        form = parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
        if form.get("user", [""])[0] == "caisse" and form.get("password", [""])[0] == "demo":
            token = secrets.token_urlsafe(24)
            SESSIONS.add(token)
            cookie = f"demo_session={token}; Path=/; HttpOnly; SameSite=Lax; Max-Age=2592000"
            return self.redirect("/boutiques/demo/caisse", [("Set-Cookie", cookie)])
        return self.send_page(401, page("Connexion", "<p>Identifiant ou mot de passe incorrect.</p>" + SIGN_IN))


def serve(host, port, is_other, other_origin, verbose):
    handler = type("BoundHandler", (Handler,), {"other_origin": other_origin})
    server = http.server.ThreadingHTTPServer((host, port), handler)
    server.is_other = is_other
    server.verbose = verbose
    server.daemon_threads = True
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--other-port", type=int, default=8081)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    other_origin = f"http://{args.host}:{args.other_port}"
    shop = serve(args.host, args.port, False, other_origin, args.verbose)
    other = serve(args.host, args.other_port, True, other_origin, args.verbose)
    threading.Thread(target=other.serve_forever, daemon=True).start()
    print(f"Épicerie Démo: http://{args.host}:{args.port}/boutiques/{SHOP}/connexion "
          f"(identifiant caisse, mot de passe demo); autre site {other_origin}", flush=True)
    try:
        shop.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
