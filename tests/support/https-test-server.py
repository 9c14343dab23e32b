#!/usr/bin/env python3
"""An HTTPS server on loopback for the report tests.

It answers every request from a table of routes and writes one JSON line per event to
the log: "connection" when a client connects (logged in the order the connections are
accepted), "tls-failure" when the handshake fails, both with the client's port, and
"request" with the method, path, headers and the body (hexadecimal) of every request.
When it listens, it writes its port to the port file (written whole, then renamed).

    https-test-server.py --cert server.crt --key server.key --routes routes.json \
        --log requests.jsonl --port-file port

routes.json maps a request path (without its query) to a reply:
    { "/SendReport.php": { "status": 302, "body": "", "headers": { "Location": "/x" } } }
A path without a route gets 404. A route with "answers": false takes the request and
then never replies, as a stuck service does. A route with "endless": true answers with
its status and headers (no Content-Length, "Connection: close") and then a body that
never ends, its "body" repeated over and over, "bytesPerSecond" bytes a second or, when
that is 0 or missing, as fast as the client takes it; it stops when the client goes:
    { "/SendReport.php": { "status": 200, "body": "success ", "endless": true,
                           "bytesPerSecond": 250 } }
"""

import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()

    def write(self, entry):
        with self.lock:
            self.file.write(json.dumps(entry) + "\n")
            self.file.flush()


def repeated(unit, start, count):
    """Bytes start to start + count of unit said again and again."""
    offset = start % len(unit)
    return (unit * ((offset + count) // len(unit) + 1))[offset:offset + count]


class Handler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.1 so that a client asking "Expect: 100-continue" is answered at once.
    protocol_version = "HTTP/1.1"
    # A client that stops sending (a body announced but never sent) is dropped, not waited for.
    timeout = 10

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline or not self.parse_request():
            self.close_connection = True
            return

        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        self.server.log.write({
            "event": "request",
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "bodyHex": body.hex(),
        })

        route = self.server.routes.get(self.path.split("?")[0], {"status": 404, "body": "no route"})
        if not route.get("answers", True):
            # Held, without the handler's time-out, until the client gives up and closes.
            self.connection.settimeout(None)
            try:
                self.rfile.read()
            except OSError:
                pass
            self.close_connection = True
            return
        if route.get("endless", False):
            self.send_endless(route)
            return
        reply = route.get("body", "").encode("utf-8")
        self.send_head(route, len(reply))
        self.wfile.write(reply)
        self.wfile.flush()

    # The status line and headers; without a length the body ends when the connection does.
    def send_head(self, route, length=None):
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def send_endless(self, route):
        self.send_head(route)
        unit = route["body"].encode("utf-8")
        rate = route.get("bytesPerSecond", 0)
        started = time.monotonic()
        sent = 0
        try:
            while True:
                if rate > 0:
                    time.sleep(0.1)
                    count = int((time.monotonic() - started) * rate) - sent
                else:
                    count = 65536
                self.wfile.write(repeated(unit, sent, count))
                sent += count
        except OSError:
            pass

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, context, routes, log):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.routes = routes
        self.log = log

    # Runs on the listening thread, so connections are logged in the order of accepting.
    def process_request(self, request, client_address):
        self.log.write({"event": "connection", "clientPort": client_address[1]})
        super().process_request(request, client_address)

    # The handshake runs on the request's own thread, so that a client that refuses the
    # certificate shows in the log and does not hold up other clients.
    def finish_request(self, request, client_address):
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.log.write({"event": "tls-failure", "clientPort": client_address[1], "error": str(error)})
            return
        try:
            self.RequestHandlerClass(connection, client_address, self)
        finally:
            connection.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port-file", required=True)
    arguments = parser.parse_args()

    with open(arguments.routes, encoding="utf-8") as file:
        routes = json.load(file)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)

    server = Server(context, routes, Log(arguments.log))
    temporary = arguments.port_file + ".tmp"
    with open(temporary, "w", encoding="utf-8") as file:
        file.write(str(server.server_address[1]))
    os.rename(temporary, arguments.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
