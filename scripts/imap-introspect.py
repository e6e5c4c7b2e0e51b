#!/usr/bin/env python3
"""Loopback OAuth2 token introspection for the test mail server.

    INTROSPECT_TOKEN=TOKEN imap-introspect.py PORT_FILE USER

Listens on 127.0.0.1 at a port the system picks and writes it to PORT_FILE.
A POST whose form field "token" equals TOKEN is answered
{"active": true, "username": USER}; any other token {"active": false}.
"""
import hmac
import json
import os
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer


def main():
    port_file, user = sys.argv[1], sys.argv[2]
    token = os.environ["INTROSPECT_TOKEN"]

    class Handler(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length > 65536:
                self.send_error(413)
                return
            form = urllib.parse.parse_qs(self.rfile.read(length).decode("utf-8", "replace"))
            given = (form.get("token") or [""])[0]
            # The token may also come as a bearer header.
            header = self.headers.get("Authorization") or ""
            if not given and header.lower().startswith("bearer "):
                given = header[7:]
            active = hmac.compare_digest(given.encode(), token.encode())
            body = json.dumps({"active": True, "username": user} if active else {"active": False})
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST

        def log_message(self, *args):
            pass  # requests carry the token; nothing is logged

    server = HTTPServer(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
