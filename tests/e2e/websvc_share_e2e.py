"""The web service's connection bound is shared per local user: with
YWE_MAX_CONNECTIONS=4 the second local user holding all four connections
cannot keep this user out. A newcomer is served by closing the connection
silent longest of the user holding the most; a user at its fair share (two
of four between two users) keeps its connections, and its own newcomer is
refused while the other's connections go on serving."""
import http.client
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from otheruser import other_user  # noqa: E402
from websvcrun import Service, other_python  # noqa: E402

BOUND = 4

# Runs as the second user: holds connections and answers commands, one a line:
# "open N" opens N connections, each answered once (the first answered first);
# "state" tells which are closed by the server; "new" tries one more.
HOLDER = r'''
import socket, sys, time
port = int(sys.argv[1])
REQUEST = b"GET /s1/index.html HTTP/1.1\r\nHost: x\r\n\r\n"

def answer(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = c.recv(4096)
        if not chunk:
            return None
        body += chunk
    return head.split(b" ")[1].decode()

def served():
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    try:
        c.sendall(REQUEST)
        status = answer(c)
    except OSError:
        status = None
    if status is None:
        c.close()
        return None
    return c

held = []
for line in sys.stdin:
    words = line.split()
    if words[0] == "open":
        for i in range(int(words[1])):
            deadline = time.monotonic() + 10
            c = served()
            # A connection of this test's start-up may still be counted.
            while c is None and time.monotonic() < deadline:
                time.sleep(0.05)
                c = served()
            held.append(c)
            time.sleep(0.01)  # each silent since a later moment than the one before
        print("opened", " ".join("1" if c else "0" for c in held), flush=True)
    elif words[0] == "state":
        out = []
        for c in held:
            try:
                c.setblocking(False)
                gone = c.recv(1, socket.MSG_PEEK) == b""
            except BlockingIOError:
                gone = False
            except OSError:
                gone = True
            out.append("closed" if gone else "open")
        print(" ".join(out), flush=True)
    elif words[0] == "new":
        print("served" if served() else "refused", flush=True)
'''


class Holder:
    def __init__(self, port):
        uid, gid = other_user()
        self.process = subprocess.Popen([other_python(uid, gid), "-c", HOLDER, str(port)], user=uid, group=gid,
                                        extra_groups=[], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)

    def ask(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the holder ended: %s" % self.process.wait())
        return line.split()

    def state_when(self, wanted, timeout=10):
        """The holder's connection states once they equal `wanted`, else the last seen."""
        deadline = time.monotonic() + timeout
        while True:
            state = self.ask("state")
            if state == wanted or time.monotonic() > deadline:
                return state
            time.sleep(0.05)

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def get(connection):
    connection.request("GET", "/s1/index.html")
    r = connection.getresponse()
    return r.status, r.read()


class Share(unittest.TestCase):
    def test_the_bound_is_shared_per_local_user(self):
        uid, _ = other_user()  # skips, saying so, without root
        with Service(env={"YWE_MAX_CONNECTIONS": str(BOUND)}) as service:
            with open(os.path.join(service.html, "index.html"), "rb") as f:
                page = f.read()
            holder = Holder(service.port)
            mine = []
            try:
                self.assertEqual(["opened"] + ["1"] * BOUND, holder.ask("open %d" % BOUND))
                # All four are the other user's: this user's newcomer is
                # served, and the other's connection silent longest is closed.
                mine.append(service.connection())
                self.assertEqual((200, page), get(mine[0]))
                self.assertEqual(["closed", "open", "open", "open"],
                                 holder.state_when(["closed", "open", "open", "open"]))
                # A second one of this user: the other still holds three of
                # four, above its share of two, and gives its next silent one.
                mine.append(service.connection())
                self.assertEqual((200, page), get(mine[1]))
                self.assertEqual(["closed", "closed", "open", "open"],
                                 holder.state_when(["closed", "closed", "open", "open"]))
                # Two each: the other user's newcomer is refused, nothing of
                # this user's is taken, and every held connection still serves.
                self.assertEqual(["refused"], holder.ask("new"))
                for c in mine:
                    self.assertEqual((200, page), get(c))
                self.assertEqual(["closed", "closed", "open", "open"], holder.ask("state"))
                # A third one of this user's would take it above its share: refused.
                extra = service.connection()
                with self.assertRaises((http.client.HTTPException, OSError)):
                    get(extra)
                extra.close()
                for c in mine:
                    self.assertEqual((200, page), get(c))
                self.assertEqual(["closed", "closed", "open", "open"], holder.ask("state"))
                trace = service.trace()
                self.assertIn("connection of user %d is refused" % uid, trace)
                self.assertIn("for one of user %d" % os.geteuid(), trace)
            finally:
                for c in mine:
                    c.close()
                holder.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
