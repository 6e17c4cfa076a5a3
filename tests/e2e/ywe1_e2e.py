"""ywe1 run as its users run it: the server on a free loopback port, its
client mode against it, a browser-like client with a cookie jar, a post
echoed back, a request file, proxy options, and a method it does not serve.
Every server is stopped by its pid; only 127.0.0.1 is contacted."""
import http.client
import http.cookiejar
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

YWE1 = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "ywe1")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Ywe1(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = tmp.name
        self.port = free_port()
        self.env = dict(os.environ, YWE_HTTP_PORT=str(self.port), YWE_HTTP_ADDRESS="127.0.0.1")
        for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                     "ALL_PROXY", "no_proxy", "NO_PROXY"):
            self.env.pop(name, None)
        self.server = subprocess.Popen([YWE1], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       env=self.env)
        self.addCleanup(self.stop_server)
        self.banner = self.read_banner()
        self.wait_for_port()
        self.base = "http://127.0.0.1:%d" % self.port

    def read_banner(self):
        """What the server wrote to standard error up to its banner's end."""
        text = b""
        fd = self.server.stderr.fileno()
        deadline = time.monotonic() + 10
        while b"HTTPS Endpoint" not in text or not text.endswith(b"\n\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            text += chunk
        return text.decode()

    def wait_for_port(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                self.assertIsNone(self.server.poll(), "ywe1 ended early")
                time.sleep(0.05)
        self.fail("ywe1 does not listen on %d" % self.port)

    def stop_server(self):
        if self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server.stderr.close()

    def client(self, *args, **settings):
        env = dict(self.env, **settings)
        done = subprocess.run([YWE1] + list(args), capture_output=True, text=True, timeout=60,
                              env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def test_banner_names_the_http_endpoint(self):
        self.assertIn("Implementation Info:\n", self.banner)
        self.assertRegex(self.banner, r"\n\t +HTTP Endpoint: %d\n" % self.port)
        self.assertRegex(self.banner, r"\n\t +HTTPS Endpoint: 0\n\n")
        self.assertRegex(self.banner, r"\t +Driver Info: .+\n\t +Update Info: .+\n"
                                      r"\t +Major Revision: \d+\n\t +Minor Revision: \d+\n")

    def test_client_mode_keeps_its_session(self):
        url = self.base + "/test"
        done = self.client(url, url)
        self.assertRegex(done.stderr, r"HTTP Endpoint: %d\n" % self.port)
        parts = done.stdout.split(url + " ...\n")
        self.assertEqual(len(parts), 3, done.stdout)
        first, second = parts[1], parts[2]
        self.assertRegex(first, r"<p>New session created: [0-9A-F]+</p>")
        self.assertIn("<p>Request number is 0</p>", second)
        for body in (first, second):
            self.assertRegex(body, r"\tInbound entity length/type: \d+/0x00000006\n")
            self.assertIn("<LI>Host: 127.0.0.1:%d" % self.port, body)
            self.assertIn("</UL><P>HTTP request was received OK.</BODY></HTML>", body)
            self.assertRegex(body, r"\tContent-Type: text/html")
        self.assertIn("<LI>Cookie: ", second)

    def test_browser_with_a_cookie_jar_counts_its_requests(self):
        jar = http.cookiejar.CookieJar()
        opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar),
                                             urllib.request.ProxyHandler({}))
        pages = []
        for _ in range(4):
            with opener.open(self.base + "/test", timeout=10) as answer:
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.headers["Content-Type"].startswith("text/html"))
                pages.append(answer.read().decode())
        self.assertIn("New session created: ", pages[0])
        for number, page in enumerate(pages[1:]):
            self.assertIn("<p>Request number is %d</p>" % number, page)
            self.assertIn("<LI>User-Agent: Python-urllib", page)
        # Without the cookie a request starts a session of its own.
        with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                self.base + "/test", timeout=10) as answer:
            self.assertIn("New session created: ", answer.read().decode())

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_with_a_cookie_jar_counts_its_requests(self):
        jar = os.path.join(self.dir, "cookies.txt")
        pages = []
        for _ in range(4):
            done = subprocess.run(["curl", "-s", "--noproxy", "*", "-b", jar, "-c", jar,
                                   self.base + "/test"], capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
            pages.append(done.stdout)
        self.assertIn("New session created: ", pages[0])
        for number, page in enumerate(pages[1:]):
            self.assertIn("<p>Request number is %d</p>" % number, page)
        with open(jar) as f:
            self.assertIn("YWE1SESSION", f.read())

    def test_post_comes_back_with_its_bytes_length_and_type(self):
        body = bytes((i * 7 + 3) % 256 for i in range(3000))
        for path, kind in (("/test", "application/octet-stream"), ("/test/x", "text/plain")):
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            connection.request("POST", path, body=body, headers={"Content-Type": kind})
            answer = connection.getresponse()
            echoed = answer.read()
            connection.close()
            self.assertEqual(answer.status, 200)
            self.assertEqual(echoed, body)
            self.assertEqual(answer.getheader("Content-Length"), "3000")
            self.assertEqual(answer.getheader("Content-Type"), kind)

    def test_method_not_served_gets_501(self):
        for method in ("OPTIONS", "DELETE"):
            connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
            connection.request(method, "/test")
            answer = connection.getresponse()
            answer.read()
            connection.close()
            self.assertEqual(answer.status, 501, method)
        # The server goes on serving.
        self.assertIn("Session Information", self.client(self.base + "/test").stdout)

    def test_request_file_fetches_get_and_head_lines(self):
        listing = os.path.join(self.dir, "requests.txt")
        with open(listing, "w") as f:
            f.write("GET %s/test?first\nput %s/test?second\nhead   %s/test?third\n"
                    "gets %s/test?fourth\n\n# comment\n" % ((self.base,) * 4))
        done = self.client("-i", listing, "-i", os.path.join(self.dir, "missing.txt"))
        fetched = re.findall(r"^(\S+) \.\.\.$", done.stdout, re.M)
        self.assertEqual(fetched, [self.base + "/test?first", self.base + "/test?third"])
        self.assertEqual(len(re.findall(r"^\tInbound entity length/type: \d+/0x00000006$",
                                        done.stdout, re.M)), 2)
        self.assertRegex(done.stdout, r"\tContent-Type: text/html")
        self.assertNotIn("Session Information", done.stdout)
        self.assertEqual(done.stderr.count("Implementation Info:"), 1)
        self.assertNotIn("YWE1_", done.stderr)

    def test_proxy_options(self):
        url = self.base + "/test"
        done = self.client("-p", "p" * 255, url, "-p")
        self.assertIn("proxy string too long: " + "p" * 255 + "\n", done.stderr)
        self.assertIn("Session Information", done.stdout.split(url + " ...\n")[1])
        # "-p" as the last argument is a URL, and not one this client fetches.
        self.assertIn("-p ...\n", done.stdout)
        self.assertIn("'-p': not an http or https URL\n", done.stderr)

        # A proxy is used for what follows it: here one that refuses.
        dead = "127.0.0.1:%d" % free_port()
        done = self.client("-p", dead, url)
        self.assertIn("YWE1_RequestActivity: connection refused or failed\n", done.stderr)
        self.assertNotIn("Session Information", done.stdout)

        # Proxies of the environment are not used.
        done = self.client(url, http_proxy="http://" + dead, HTTP_PROXY="http://" + dead)
        self.assertIn("Session Information", done.stdout)

    def test_failures_are_reported_and_end_zero(self):
        refused = "http://127.0.0.1:%d/test" % free_port()
        done = self.client(refused, self.base + "/test")
        self.assertIn("YWE1_RequestActivity: connection refused or failed\n", done.stderr)
        self.assertIn("Session Information", done.stdout.split(self.base + "/test ...\n")[1])

    def test_a_forged_header_line_prints_on_the_line_of_its_header(self):
        # A server whose Content-Type holds a bare CR, and a line whose name
        # has a blank: printed as they came, the CR would start a line of
        # its own ("X-Forged: 1") on the terminal.
        forged = socket.socket()
        self.addCleanup(forged.close)
        forged.bind(("127.0.0.1", 0))
        forged.listen(4)

        def answer():
            conn, _ = forged.accept()
            with conn:
                request = b""
                while b"\r\n\r\n" not in request:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    request += chunk
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\rX-Forged: 1\r\n"
                             b"Bad Name: v\r\nX-Kept: kept\r\nContent-Length: 4\r\n\r\nbody")

        server = threading.Thread(target=answer, daemon=True)
        server.start()
        done = self.client("http://127.0.0.1:%d/x" % forged.getsockname()[1])
        server.join(timeout=30)
        self.assertIn("\tContent-Type: text/html X-Forged: 1\n", done.stdout)
        self.assertIn("\tX-Kept: kept\n", done.stdout)
        self.assertNotRegex(done.stdout, r"(?m)^\s*X-Forged")
        self.assertNotIn("Bad Name", done.stdout)

    def test_a_silent_server_times_the_fetch_out_and_the_next_url_is_fetched(self):
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)  # connections are accepted by the kernel, never answered
        url = "http://127.0.0.1:%d/test" % silent.getsockname()[1]
        started = time.monotonic()
        done = self.client(url, self.base + "/test", YWE_FETCH_TIMEOUT="2")
        self.assertLess(time.monotonic() - started, 30)
        self.assertIn("YWE1_RequestActivity: timed out\n", done.stderr)
        self.assertIn("Session Information", done.stdout.split(self.base + "/test ...\n")[1])


class Ywe1Stop(unittest.TestCase):
    """SIGTERM and SIGINT stop the server in order: the service is deleted,
    its sessions dropped (the trace says so) and ywe1 ends with 0."""

    def test_each_signal_deletes_the_service_and_ends_zero(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as folder:
                port = free_port()
                trace = os.path.join(folder, "trace.txt")
                env = dict(os.environ, YWE_HTTP_PORT=str(port), YWE_HTTP_ADDRESS="127.0.0.1",
                           QTR1_TRACE="0x90", QTR1_TRACE_FILE=trace)
                server = subprocess.Popen([YWE1], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, env=env)
                try:
                    deadline = time.monotonic() + 10
                    while True:
                        try:
                            with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(
                                    "http://127.0.0.1:%d/test" % port, timeout=10) as answer:
                                self.assertIn("New session created: ", answer.read().decode())
                            break
                        except OSError:
                            self.assertIsNone(server.poll(), "ywe1 ended early")
                            self.assertLess(time.monotonic(), deadline, "ywe1 does not serve")
                            time.sleep(0.05)
                    server.send_signal(sig)
                    self.assertEqual(0, server.wait(timeout=20))
                finally:
                    if server.poll() is None:
                        server.kill()
                        server.wait()
                with open(trace, encoding="utf-8", errors="replace") as f:
                    self.assertIn("drop-session", f.read())


if __name__ == "__main__":
    unittest.main()
