#!/usr/bin/env python3
"""The local test site of the web view's integration tests.

Serves two origins, http://127.0.0.1:A and http://127.0.0.1:B, from one process.
Also reserves a third port C and closes it, so that the tests have an address
where nothing listens, and listens on a fourth port E on 127.0.0.1, 127.0.0.2
and ::1: the elsewhere server, which answers every request with a page and keeps
a list of what it received, read as JSON from A's /elsewhere-requests?path=P
(the requests whose path starts with P). Prints "A B C E" on its first line
once all listen. Stops on SIGTERM or when its standard input closes.
"""
import http.server
import json
import socket
import sys
import threading
import urllib.parse

ELSEWHERE_REQUESTS = []
ELSEWHERE_LOCK = threading.Lock()

PAGES = {
    # The main page: records what a page script sees at once, and hosts two
    # inner frames, one per origin, which report back with postMessage.
    "/main": """<!doctype html><html><head><script>
window.seen = {pageObject: typeof window.tillbrioWebView, userScript: window.userScriptRan === true};
window.frames_seen = [];
window.addEventListener('message', e => window.frames_seen.push(e.data));
</script></head><body><p>principal</p>
<iframe src="{A}/frame"></iframe><iframe src="{B}/frame"></iframe></body></html>""",
    # An inner frame: neither the page object nor the user script may be here;
    # posting to the runtime's channel directly must be rejected.
    "/frame": """<!doctype html><html><body><script>
const report = r => window.parent.postMessage(r, '*');
const seen = {pageObject: typeof window.tillbrioWebView, userScript: window.userScriptRan === true};
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tillbrioWebView;
if (!channel) { report(Object.assign(seen, {direct: 'no channel'})); }
else {
  channel.postMessage(JSON.stringify({id: 1, document: '00', nonce: 'guess', name: 'echo', args: ['from frame']}))
    .then(v => report(Object.assign(seen, {direct: 'resolved'})),
          e => report(Object.assign(seen, {direct: 'rejected'})));
}
</script></body></html>""",
    # A page that hooks JSON to read what the page object and the app's script
    # send, then hands whatever looks like a nonce (64 hexadecimal digits) or a
    # token (43 base64url characters and "=") to its inner frames, which post
    # raw messages with it.
    "/hostile": """<!doctype html><html><head><script>
window.loot = [];
const stringify = JSON.stringify;
let recording = false;
const keep = value => {
  if (recording) return;
  recording = true;
  try { loot.push(typeof value === 'string' ? value : stringify(value)); }
  catch (e) { loot.push(String(value)); }
  finally { recording = false; }
};
Object.prototype.toJSON = function () { keep(this); return this; };
Object.defineProperty(Array.prototype, 'toJSON', {configurable: true, get() { keep(this); return undefined; }});
for (const C of [String, Number, Boolean]) {
  const valueOf = C.prototype.valueOf;
  C.prototype.toJSON = function () { keep(String(this)); return valueOf.call(this); };
}
window.frames_done = [];
window.addEventListener('message', e => window.frames_done.push(e.data));
window.steal = async () => {
  window.answer = await window.callWithSecret({action: 'list', from: 'top'});
  const text = loot.join(' ');
  const stolen = {nonces: text.match(/[0-9a-f]{64}/g) || [], tokens: text.match(/[A-Za-z0-9_-]{43}=/g) || []};
  for (const frame of document.querySelectorAll('iframe')) frame.contentWindow.postMessage(stolen, '*');
  return stolen;
};
</script></head><body><p>hostile</p>
<iframe src="{A}/raw-frame"></iframe><iframe src="{B}/raw-frame"></iframe></body></html>""",
    # Posts raw messages with what the top page stole, and with guesses.
    "/raw-frame": """<!doctype html><html><body><script>
window.addEventListener('message', async e => {
  const nonces = e.data.nonces.concat(['0'.repeat(64)]), tokens = e.data.tokens.concat(['A'.repeat(43) + '=']);
  const channel = window.webkit.messageHandlers.tillbrioWebView;
  const outcomes = [];
  for (const nonce of nonces) for (const token of tokens) {
    const text = JSON.stringify({id: 0, document: '00', nonce, name: 'echo',
                                 args: [token, {action: 'print', from: 'frame'}]});
    try { await channel.postMessage(text); outcomes.push('resolved'); } catch (error) { outcomes.push('rejected'); }
  }
  window.parent.postMessage(outcomes, '*');
});
</script></body></html>""",
    "/links": """<!doctype html><html><body><p>liens</p>
<a id="cross" href="{B}/plain">ailleurs</a>
<a id="redirect" href="{A}/redirect?to={B}/plain">redirection</a>
<a id="blank" target="_blank" href="{A}/plain?blank">nouvelle fenêtre</a>
<a id="same" href="{A}/plain?same">même site</a>
</body></html>""",
    # The page that the refused navigations start from, with a cross-origin
    # inner frame that reports as /main's do.
    "/nav": """<!doctype html><html><head><script>
window.frames_seen = [];
window.addEventListener('message', e => window.frames_seen.push(e.data));
</script></head><body><p>navigation</p><iframe src="{B}/frame"></iframe></body></html>""",
    # An inner frame that sends the top-level page to the address in its query.
    "/top-navigator": """<!doctype html><html><body><script>
top.location.href = new URLSearchParams(location.search).get('to');
</script></body></html>""",
    "/plain": "<!doctype html><html><body><p>simple</p></body></html>",
    "/titled": "<!doctype html><html><head><title> Ticket du jour – Épicerie </title></head><body><p>ticket</p></body></html>",
    "/broken": """<!doctype html><html><body><p>ressources cassées</p>
<img src="{A}/status/404"><img src="{C}/missing.png"></body></html>""",
    "/cookie": """<!doctype html><html><body><p id="c"></p>
<script>document.getElementById('c').textContent = document.cookie;</script></body></html>""",
}


class Handler(http.server.BaseHTTPRequestHandler):
    bases = {}

    def log_message(self, *args):
        pass

    def send_page(self, status, body, extra=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/elsewhere-requests":
            # Only the requests whose path starts with the given one.
            prefix = query.get("path", [""])[0]
            with ELSEWHERE_LOCK:
                self.send_page(200, json.dumps([r for r in ELSEWHERE_REQUESTS if r["path"].startswith(prefix)]))
        elif url.path == "/refresh-header":
            # A page of the site that sends the top-level page elsewhere
            # through the Refresh header.
            self.send_page(200, "<!doctype html><p>rafraichissement</p>", [("Refresh", "0; url=" + query["to"][0])])
        elif url.path.startswith("/status/"):
            code = int(url.path.split("/")[2])
            self.send_page(code, "<!doctype html><p>statut %d</p>" % code)
        elif url.path == "/redirect":
            self.send_response(int(query.get("status", ["302"])[0]))
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/set-cookie":
            self.send_page(200, "<!doctype html><p>ok</p>",
                           [("Set-Cookie", "session=%s; Max-Age=3600; Path=/" % query["value"][0])])
        elif url.path in PAGES:
            body = PAGES[url.path]
            for key, base in self.bases.items():
                body = body.replace("{%s}" % key, base)
            self.send_page(200, body)
        else:
            self.send_page(404, "<!doctype html><p>introuvable</p>")


class ElsewhereHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("latin-1")
        with ELSEWHERE_LOCK:
            ELSEWHERE_REQUESTS.append({"method": self.command, "path": self.path,
                                       "host": self.headers.get("Host", ""), "body": body})
        data = b"<!doctype html><p>ailleurs</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_HEAD = answer


class Ipv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def elsewhere_servers():
    first = http.server.ThreadingHTTPServer(("127.0.0.1", 0), ElsewhereHandler)
    port = first.server_address[1]
    servers = [first, http.server.ThreadingHTTPServer(("127.0.0.2", port), ElsewhereHandler)]
    try:
        servers.append(Ipv6Server(("::1", port), ElsewhereHandler))
    except OSError:
        pass  # no IPv6 loopback: "localhost" then goes to 127.0.0.1
    return port, servers


def main():
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
    elsewhere_port, elsewhere = elsewhere_servers()
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    closed.close()
    ports = [s.server_address[1] for s in servers]
    Handler.bases = {"A": "http://127.0.0.1:%d" % ports[0], "B": "http://127.0.0.1:%d" % ports[1],
                     "C": "http://127.0.0.1:%d" % closed_port}
    for s in servers + elsewhere:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(ports[0], ports[1], closed_port, elsewhere_port, flush=True)
    sys.stdin.read()  # until the test closes our input or ends


if __name__ == "__main__":
    main()
