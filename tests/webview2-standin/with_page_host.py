#!/usr/bin/env python3
"""Runs a Windows test program under Wine with the stand-in runtime's page host.

    with_page_host.py <program> [arguments...]

Picks a loopback port, starts the program through scripts/wine-run with
TILLBRIO_WEBVIEW2_STANDIN_PORT set (the stand-in inside it listens there), and
page_host.js in node, which connects and plays the documents. Exits with the
program's exit code; the page host ends with it.
"""

import os
import pathlib
import socket
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    port = free_port()
    env = dict(os.environ, TILLBRIO_WEBVIEW2_STANDIN_PORT=str(port))
    program = subprocess.Popen([str(ROOT / "scripts" / "wine-run"), *sys.argv[1:]], env=env)
    host = subprocess.Popen(["node", str(ROOT / "tests" / "webview2-standin" / "page_host.js"), "--port", str(port)],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    try:
        code = program.wait(600)
    except subprocess.TimeoutExpired:
        program.kill()
        code = program.wait()
    host.stdin.close()
    try:
        host.wait(5)
    except subprocess.TimeoutExpired:
        host.kill()
        host.wait()
    return code


if __name__ == "__main__":
    sys.exit(main())
