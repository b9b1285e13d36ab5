#!/usr/bin/env python3
"""The sites behind the addresses of the web view test of the address rules.

Every name leads here, whatever it is, so that a test can load an international
name or any other host without a DNS entry or /etc/hosts:
  - an HTTP proxy on 127.0.0.1:P, which the test's web view is told to use. It
    answers plain requests itself, and tunnels every CONNECT (an https address of
    any host and port) to the HTTPS server below;
  - an HTTPS server on [::1]:T with a certificate made for the run (the test's
    web view ignores certificate errors).
Every page is the same small page, status 200, which names the host it was asked
for. Prints "P T" once both listen; stops on SIGTERM or when its input closes.
"""
import http.server
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

PAGE = "<!doctype html><html><body><p id='marker'>page de test</p><p id='host'>%s</p></body></html>"


class Page(http.server.BaseHTTPRequestHandler):
    tls_port = 0

    def log_message(self, *args):
        pass

    def do_GET(self):
        body = (PAGE % self.headers.get("Host", "")).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        try:
            upstream = socket.create_connection(("::1", self.tls_port))
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        client = self.connection

        def pipe(source, target):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    target.sendall(data)
            except OSError:
                pass
            finally:
                for s in (source, target):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
        back.start()
        pipe(client, upstream)
        back.join()
        upstream.close()
        self.close_connection = True


class Ipv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def main():
    folder = tempfile.mkdtemp(prefix="tillbrio-address-site-")
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=tillbrio-test", "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tls = Ipv6Server(("::1", 0), Page)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    Page.tls_port = tls.server_address[1]
    proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    for server in (tls, proxy):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(proxy.server_address[1], Page.tls_port, flush=True)
    sys.stdin.read()  # until the test closes our input or ends
    for name in (key, cert):
        os.remove(name)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
