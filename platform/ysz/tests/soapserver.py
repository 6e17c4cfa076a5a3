"""A loopback HTTP server for the SOAP client tests.

Prints its port, then answers POSTs by path:
  /ok     200, the body "echo:<content type>:<request body>"
  /fail   500, a page that names a service point
  /slow   waits 5 s before answering 200
Runs until its standard input closes.
"""
import http.server
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/slow"):
            time.sleep(5)
        if self.path.startswith("/fail"):
            status, text = 500, b"<html>Service Point: <a>x:zhx:3662/</a></html>"
        else:
            status = 200
            text = b"echo:" + self.headers.get("Content-Type", "").encode() + b":" + body
        self.send_response(status)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
