#!/usr/bin/env python3
"""HTTPS server of a test calendar feed, for scripts/test-env.sh's ics part.

  ics-fixture.py ROOT    # serves ROOT/feed.ics on 127.0.0.1, a free port

Certificate and key are ROOT/server.pem and ROOT/server.key. The port is
written to ROOT/port once the server listens. At each request ROOT/mode is
read: "ok" (or no file) answers 200 with the feed, a number answers that
status, "big" declares a length of 4194305 bytes and sends none of them.
Each request appends its path to ROOT/requests.
"""
import http.server
import os
import ssl
import sys

root = sys.argv[1]


def read(name, default=""):
    try:
        with open(os.path.join(root, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(root, "requests"), "a") as f:
            f.write(self.path + "\n")
        mode = read("mode", b"ok").decode().strip() or "ok"
        if mode == "big":
            self.send_response(200)
            self.send_header("Content-Type", "text/calendar")
            self.send_header("Content-Length", "4194305")
            self.end_headers()
            self.close_connection = True
            return
        if mode.isdigit():
            status = int(mode)
            self.send_response(status)
            if 300 <= status < 400:
                self.send_header("Location", "https://127.0.0.1/elsewhere.ics")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = read("feed.ics", b"")
        self.send_response(200)
        self.send_header("Content-Type", "text/calendar; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "server.pem"), os.path.join(root, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(root, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.replace(os.path.join(root, "port.tmp"), os.path.join(root, "port"))
server.serve_forever()
