"""A loopback HTTP server for the SOAP client tests.

Prints its port, then answers POSTs by path:
  /ok     200, the body "echo:<content type>:<request body>"
  /fail   500, a page that names a service point
  /slow   waits 5 s before answering 200
  /dropfirst/KEY  the first POST of KEY is read and its connection closed
          without an answer; later ones answer 200 "attempt:<n>:<body>"
  /count/KEY      200 "<n>": how many POSTs /dropfirst/KEY received
With "--tls CERT KEY" it serves https and, before printing its port, makes
sure that a client trusting CERT completes a request (so that a refusal by
another client is that client's certificate check).
Runs until its standard input closes.
"""
import http.client
import http.server
import ssl
import sys
import threading
import time


lock = threading.Lock()
attempts = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/dropfirst/") or self.path.startswith("/count/"):
            key = self.path.split("/", 2)[2]
            with lock:
                if self.path.startswith("/dropfirst/"):
                    attempts[key] = attempts.get(key, 0) + 1
                n = attempts.get(key, 0)
            if self.path.startswith("/dropfirst/") and n == 1:
                self.close_connection = True
                self.connection.shutdown(2)
                return
            text = (b"attempt:%d:" % n + body) if self.path.startswith("/dropfirst/") else b"%d" % n
            self.send_response(200)
            self.send_header("Content-Length", str(len(text)))
            self.end_headers()
            self.wfile.write(text)
            return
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
port = server.server_address[1]
if len(sys.argv) == 4 and sys.argv[1] == "--tls":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
if len(sys.argv) == 4:
    trusting = ssl.create_default_context(cafile=sys.argv[2])
    probe = http.client.HTTPSConnection("127.0.0.1", port, context=trusting, timeout=10)
    probe.request("POST", "/ok", body=b"self-check")
    assert probe.getresponse().status == 200
    probe.close()
print(port, flush=True)
sys.stdin.read()
