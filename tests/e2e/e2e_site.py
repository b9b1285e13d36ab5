"""The demo back office as the end-to-end tests and the benchmarks use it.

It serves tools/demo-site/server.py's pages unchanged, with two additions that
only these programs have:

- every page of the shop's origin carries a small script that takes commands
  from the test over this same origin (GET /e2e/next) and posts their results
  and the page's load event back (POST /e2e/result, /e2e/event). The test thus
  drives the site as the site's own scripts would, through the real
  window.tillbrioPrinter that Tillbrio injects, and the product carries no hook
  for tests;
- the 503 page can be switched off, so that "Réessayer" can find the site back.

Requests to the other origin are counted by path, to tell that Tillbrio never
went there.
"""

import collections
import http.server
import importlib.util
import itertools
import json
import pathlib
import queue
import select
import socket
import threading
import time
from urllib.parse import parse_qs, urlsplit

_DEMO = pathlib.Path(__file__).resolve().parents[2] / "tools" / "demo-site" / "server.py"
_spec = importlib.util.spec_from_file_location("demo_site", _DEMO)
demo = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo)

PILOT = """<script>
(() => {
  const page = location.pathname + location.search;
  const id = Math.random().toString(36).slice(2);
  const post = (path, value) => fetch(path, {method: 'POST', body: JSON.stringify(value)});
  window.frameReports = [];
  window.addEventListener('message', event => window.frameReports.push(event.data));
  window.addEventListener('load', () =>
    post('/e2e/event', {event: 'load', page, id, bridge: typeof window.tillbrioPrinter, at: Date.now()}));
  (async () => {
    for (;;) {
      let command;
      try {
        const response = await fetch('/e2e/next?id=' + id, {cache: 'no-store'});
        if (response.status !== 200) {
          await new Promise(resolve => setTimeout(resolve, 50));
          continue;
        }
        command = await response.json();
      } catch (error) {
        await new Promise(resolve => setTimeout(resolve, 200));
        continue;
      }
      let result;
      try {
        result = {value: await (0, eval)(command.js)};
      } catch (error) {
        result = {error: String(error && error.message || error)};
      }
      await post('/e2e/result', Object.assign({command: command.id, page: id}, result));
    }
  })();
})();
</script>"""


class Site:
    """Both origins of the demo back office, on free loopback ports, in threads."""

    def __init__(self, port=0, other_port=0):
        # One queue per page shown, by the page's id: a request of a page that has
        # gone may still wait on the server, and must not take the next page's commands.
        self.commands = collections.defaultdict(queue.Queue)
        self.results = {}
        self.results_ready = threading.Condition()
        self.events = []
        self.events_ready = threading.Condition()
        self.other_hits = collections.Counter()
        # When each page last asked for a command: a page that is shown asks
        # every 50 ms.
        self.last_poll = {}
        self.shop_hits = collections.Counter()
        self.outage = True
        self._ids = itertools.count(1)
        site = self

        class Handler(demo.Handler):
            def send_page(self, status, body, headers=()):
                if not self.server.is_other:
                    body = body.replace("</body>", PILOT + "</body>") if "</body>" in body else body + PILOT
                return super().send_page(status, body, headers)

            def peer_left(self):
                readable, _, _ = select.select([self.connection], [], [], 0)
                if not readable:
                    return False
                try:
                    return self.connection.recv(1, socket.MSG_PEEK) == b""
                except OSError:
                    return True

            def do_GET(self):
                path = urlsplit(self.path).path
                counter = site.other_hits if self.server.is_other else site.shop_hits
                counter[path] += 1
                if self.server.is_other:
                    return super().do_GET()
                if path == "/e2e/next":
                    page = parse_qs(urlsplit(self.path).query).get("id", [""])[0]
                    with site.events_ready:
                        site.last_poll[page] = time.monotonic()
                    # Answered at once; the page asks again 50 ms later. A request
                    # held open until a command came would, once cancelled (a
                    # stopped navigation cancels the page's fetches), take that
                    # command with it.
                    try:
                        command = site.commands[page].get_nowait()
                    except queue.Empty:
                        self.send_response(204)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    if self.peer_left():
                        # The page gave up this request: a write would still
                        # succeed and the command would be lost.
                        site.commands[page].put(command)
                        self.close_connection = True
                        return
                    data = json.dumps(command).encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.send_header("Cache-Control", "no-store")
                    try:
                        self.end_headers()
                        self.wfile.write(data)
                        self.wfile.flush()
                    except OSError:
                        # The page gave up this request (WebKit drops a long-waiting
                        # one now and then): the command waits for its next one.
                        site.commands[page].put(command)
                        self.close_connection = True
                    return
                if path == "/boutiques/demo/panne" and not site.outage:
                    return self.send_page(200, demo.page("Rétabli", "<h1>Service rétabli</h1>"))
                return super().do_GET()

            def do_POST(self):
                path = urlsplit(self.path).path
                if path in ("/e2e/result", "/e2e/event"):
                    length = int(self.headers.get("Content-Length") or 0)
                    value = json.loads(self.rfile.read(length) or b"null")
                    self.send_response(204)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    if path == "/e2e/result":
                        with site.results_ready:
                            site.results[value["command"]] = value
                            site.results_ready.notify_all()
                    else:
                        value["received"] = time.monotonic()
                        with site.events_ready:
                            site.events.append(value)
                            site.events_ready.notify_all()
                    return
                return super().do_POST()

        shop = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        other = http.server.ThreadingHTTPServer(("127.0.0.1", other_port), Handler)
        for server, is_other in ((shop, False), (other, True)):
            server.is_other = is_other
            server.verbose = False
            server.daemon_threads = True
        self.port = shop.server_address[1]
        self.other_port = other.server_address[1]
        Handler.other_origin = f"http://127.0.0.1:{self.other_port}"
        self._handler = Handler
        self._servers = [shop, other]
        for server in self._servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    @property
    def address(self):
        return f"http://127.0.0.1:{self.port}/boutiques/demo/connexion"

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()

    def go_offline(self):
        """The shop's server stops listening: connections to it are refused."""
        shop = self._servers[0]
        shop.shutdown()
        shop.server_close()

    def go_online(self):
        """The shop's server listens again, on the same port."""
        shop = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), self._handler)
        shop.is_other, shop.verbose, shop.daemon_threads = False, False, True
        self._servers[0] = shop
        threading.Thread(target=shop.serve_forever, daemon=True).start()

    def wait_load(self, page, after=0, timeout=30):
        """The first load event of |page| (a path, or a prefix ending in '*')
        among the events numbered |after| and later; returns (index, event)."""
        deadline = time.monotonic() + timeout
        with self.events_ready:
            while True:
                for index, event in enumerate(self.events[after:], after):
                    matches = event["page"].startswith(page[:-1]) if page.endswith("*") else event["page"] == page
                    if event["event"] == "load" and matches:
                        return index, event
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no load of {page} within {timeout} s; events: {self.events[after:]}")
                self.events_ready.wait(left)

    def page_gone(self, quiet=1.5):
        """Whether the page that loaded last has stopped asking for commands
        for |quiet| seconds: its document is no longer shown anywhere."""
        with self.events_ready:
            page = next(e["id"] for e in reversed(self.events) if e["event"] == "load")
            last = self.last_poll.get(page, 0)
        return time.monotonic() - last > quiet

    def event_count(self):
        with self.events_ready:
            return len(self.events)

    def send(self, js):
        """Queues |js| for the page that loaded last; returns the command's id."""
        with self.events_ready:
            page = next(e["id"] for e in reversed(self.events) if e["event"] == "load")
        command = next(self._ids)
        self.commands[page].put({"id": command, "js": js})
        return command

    def result(self, command, timeout=30):
        deadline = time.monotonic() + timeout
        with self.results_ready:
            while command not in self.results:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"command {command} got no result within {timeout} s")
                self.results_ready.wait(left)
            answer = self.results[command]
        if "error" in answer:
            raise RuntimeError(f"page script failed: {answer['error']}")
        return answer["value"]

    def run(self, js, timeout=30):
        """Evaluates |js| (an expression; a promise is awaited) in the page shown."""
        return self.result(self.send(js), timeout)
