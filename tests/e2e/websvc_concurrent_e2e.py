"""yszhost serving two hubs at once: a dozen SOAP queries from two users
posted together, each answered whole and right; and a SIGTERM while
requests (some persisted) are on their way, after which every answer a
client read is a complete SOAP document or the client saw an error. Each
run ends with exit code 0 and, in a sanitizer tree, without a report."""
import http.client
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sanitizers  # noqa: E402
from websvcrun import USERS, Service  # noqa: E402
from websvc_soap_e2e import soap  # noqa: E402

WAIT = 20 * sanitizers.slowdown()
# Two hubs on the one hub file: each has its own listener, and requests of
# the two run at the same time.
HUBS = """<?xml version="1.0"?>
<ENTERPRISE>
<HUB>
<ZHX_Name>HUB1</ZHX_Name>
<Service_Name>s1</Service_Name>
<Alias>h1</Alias>
</HUB>
<HUB>
<ZHX_Name>HUB1</ZHX_Name>
<Service_Name>s2</Service_Name>
<Alias>h2</Alias>
</HUB>

</ENTERPRISE>
"""
END = "</SOAP-ENV:Envelope>"
# Posts of each of the dozen clients.
ROUNDS = 10

# (SOAP method, elements, texts the answer holds); client SQL makes its
# catalog table dynamic.
QUERIES = [
    ("QY_Get", {"object": "Group"}, ["<First_Name>Alice</First_Name>", "<First_Name>Bob</First_Name>"]),
    ("QY_Get", {"table": "DEMO.APPLDATA", "filter": "FIRST;EQ;Bob"}, ["<First_Name>Bob</First_Name>"]),
    ("QY_SQL", {"table": "DEMO.APPLDATA", "sql": "SELECT FIRST, COUNT FROM DEMO.APPLDATA"},
     ["<First_Name>Alice</First_Name>"]),
    ("QY_SQL", {"table": "Q9SRV.UTCTIME", "sql": "SELECT SYSTEM_NAM, TIMESTAMP FROM Q9SRV.UTCTIME"},
     ["hub1_node"]),
]


def post(service, path, body, timeout=WAIT):
    """(status, body text) of one POST on a connection of its own."""
    c = http.client.HTTPConnection("127.0.0.1", service.port, timeout=timeout)
    try:
        c.request("POST", path, body=body, headers={"Content-Type": "text/xml"})
        r = c.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        c.close()


class TwoHubs(unittest.TestCase):
    def setUp(self):
        self.service = Service(trace="0x80")
        self.addCleanup(self.service.close)
        with open(os.path.join(self.service.html, "yszxhubs.xml"), "w") as f:
            f.write(HUBS)
        self.service.start()

    def ended_clean(self):
        code = self.service.stop(timeout=WAIT)
        sanitizers.check_clean(self, self.service.log(), "yszhost")
        self.assertEqual(0, code, self.service.log()[-2000:])

    def test_a_dozen_queries_from_two_users_at_once(self):
        with sanitizers.reported(self, self.service.log, "yszhost"):
            self.dozen_queries()

    def test_sigterm_during_requests_leaves_no_truncated_answer(self):
        with sanitizers.reported(self, self.service.log, "yszhost"):
            self.sigterm_during_requests()

    def dozen_queries(self):
        clients = 12
        start = threading.Barrier(clients)
        failures = []

        def client(n):
            user = "q" if n % 2 == 0 else "w"
            path = "/s%d/" % (1 + n // 2 % 2)
            try:
                start.wait(WAIT)
                for round in range(ROUNDS):
                    method, elements, want = QUERIES[(n + round) % len(QUERIES)]
                    status, text = post(self.service, path, soap(method, user, USERS[user], **elements))
                    if status != 200 or "SOAP-CHK:Success" not in text or not text.rstrip().endswith(END) or \
                            any(w not in text for w in want):
                        failures.append("%s %s on %s: %d %s" % (user, method, path, status, text[-400:]))
            except Exception as e:  # noqa: BLE001 - collected for the test
                failures.append("%s on %s: %r" % (user, path, e))
        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual([], failures)
        self.ended_clean()

    def sigterm_during_requests(self):
        clients = 8
        answered = threading.Semaphore(0)
        stopped = threading.Event()
        seen = []  # (status, text) of every answer read whole
        lock = threading.Lock()

        def client(n):
            user = "q" if n % 2 == 0 else "w"
            path = "/s%d/" % (1 + n % 2)
            round = 0
            # Until the stopped server refuses the connection: posts on their
            # way meet the stop half-way.
            while True:
                method, elements, _ = QUERIES[(n + round) % len(QUERIES)]
                body = soap(method, user, USERS[user], **elements)
                if n % 3 == 0:  # a persisted request
                    body = body.replace(b"<%s>" % method.encode(), b'<%s persist="yes">' % method.encode(), 1)
                round += 1
                try:
                    status, text = post(self.service, path, body)
                except (OSError, http.client.HTTPException):
                    if stopped.is_set():
                        return
                    continue
                with lock:
                    seen.append((status, text))
                answered.release()
        threads = [threading.Thread(target=client, args=(n,), daemon=True) for n in range(clients)]
        for t in threads:
            t.start()
        for _ in range(2 * clients):
            self.assertTrue(answered.acquire(timeout=WAIT), "answers before the stop")
        self.service.process.send_signal(15)
        stopped.set()
        code = self.service.process.wait(timeout=WAIT)
        for t in threads:
            t.join(WAIT)
        with lock:
            for status, text in seen:
                if status == 200:
                    self.assertTrue(text.rstrip().endswith(END) and "<SOAP-ENV:Envelope" in text,
                                    "answer of %d bytes is no whole SOAP document: %r" % (len(text), text[-300:]))
        sanitizers.check_clean(self, self.service.log(), "yszhost")
        self.assertEqual(0, code, self.service.log()[-2000:])


if __name__ == "__main__":
    unittest.main()
