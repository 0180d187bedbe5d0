#!/usr/bin/env python3
"""A time-stamp server (RFC 3161 over HTTP) on a loopback port of the system's choosing, for the
signing test: each request is answered by `openssl ts -reply` with the configuration given.
Prints its port on the first line, then serves until it is ended.
    timestamp_server.py OPENSSL_TS_CONFIG"""
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as folder:
            query_file, reply_file = os.path.join(folder, "query"), os.path.join(folder, "reply")
            with open(query_file, "wb") as f:
                f.write(query)
            result = subprocess.run(["openssl", "ts", "-reply", "-config", CONFIG, "-queryfile", query_file,
                                     "-out", reply_file], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            reply = b""
            if result.returncode == 0:
                with open(reply_file, "rb") as f:
                    reply = f.read()
            else:
                sys.stderr.write(result.stderr.decode(errors="replace"))
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
