"""Runs the web service (`yszhost test`) as its clients meet it: in a
temporary folder laid out from the committed fixture, with an SQLite hub
written by the fixture writer, on a free loopback port; stops it by SIGTERM
and never leaves it running."""
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("SUITE_BIN", "build/bin")
SOURCE = os.environ.get("SUITE_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "websvc")
FIXTURE_WRITER = os.path.join(SOURCE, "tools", "yhbfixture.py")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hubproto import free_port, reserved_port, tcp_listening  # noqa: E402,F401
# Settings never taken over from the caller's environment.
CLEAN_PREFIXES = ("YSZ_", "YWE_", "YHB_", "QTR1_", "QY_", "YRP_", "WIN_", "YGW_")

USERS = {"q": "qpass", "w": "wpass"}


def poll(produce, timeout=20, what="condition", interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = produce()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("%s not met" % what)
        time.sleep(interval)


class Service:
    """One run of yszhost test. `env`: further settings; `umask`: the one
    yszhost starts with (None: the caller's)."""

    def __init__(self, env=None, trace="0xff", umask=None):
        self.folder = tempfile.mkdtemp(prefix="websvc-e2e-")
        self.html = os.path.join(self.folder, "HTML")
        shutil.copytree(os.path.join(FIXTURE, "html"), self.html)
        shutil.copytree(os.path.join(FIXTURE, "attrlib"), os.path.join(self.folder, "attrlib"))
        self.database = os.path.join(self.folder, "hub.db")
        subprocess.run([sys.executable, FIXTURE_WRITER, os.path.join(FIXTURE, "hub.json"), self.database],
                       check=True)
        # Held while this object lives, so that no program of a test running
        # beside it takes the port before yszhost binds it.
        self.port, self._holder = reserved_port()
        self.trace_file = os.path.join(self.folder, "trace.txt")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(CLEAN_PREFIXES)}
        self.env.update({
            "YSZ_DIRECTORY": self.html,
            "QY_ATTRLIB": os.path.join(self.folder, "attrlib"),
            "YHB_DATABASE": self.database,
            "YWE_HTTP_PORT": str(self.port),
            "QTR1_TRACE": trace,
            "QTR1_TRACE_FILE": self.trace_file,
        })
        self.env.update(env or {})
        self.umask = umask
        self.process = None
        self.output = open(os.path.join(self.folder, "output.txt"), "wb")

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        self.process = subprocess.Popen([os.path.join(BIN, "yszhost"), "test"], cwd=self.folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
                                        umask=-1 if self.umask is None else self.umask)
        poll(self.listening, what="yszhost listening on %d" % self.port)

    def listening(self):
        if self.process.poll() is not None:
            raise AssertionError("yszhost ended early with %s:\n%s" % (self.process.returncode, self.log()))
        # Not by connecting: yszhost would handle the probe after the
        # caller has gone on (a fault test's tracer would count its calls).
        return tcp_listening(self.port)

    def stop(self, timeout=10):
        """SIGTERM; the exit code, within `timeout` seconds."""
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("yszhost did not stop within %d s" % timeout)

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.output.close()
        self._holder.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def log(self):
        with open(os.path.join(self.folder, "output.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def trace(self):
        try:
            with open(self.trace_file, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def connection(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)

    def get(self, target, headers=None):
        """(status, headers dict with lower-case names, body bytes)."""
        c = self.connection()
        try:
            c.request("GET", target, headers=headers or {})
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def post(self, target, body, headers=None):
        c = self.connection()
        try:
            h = {"Content-Type": "text/xml"}
            h.update(headers or {})
            c.request("POST", target, body=body, headers=h)
            r = c.getresponse()
            return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
        finally:
            c.close()

    def sql(self, statement):
        """Rows of a statement on the hub file, through the sqlite3 program."""
        out = subprocess.run(["sqlite3", "-json", self.database, statement], check=True, capture_output=True)
        text = out.stdout.decode().strip()
        return json.loads(text) if text else []


def other_python(uid, gid):
    """A Python the user `uid` may run (the tests' own may sit in root's
    home); raises unittest.SkipTest, saying so, when there is none."""
    import shutil
    import unittest
    for exe in (sys.executable, "/usr/bin/python3", shutil.which("python3")):
        try:
            if exe and subprocess.run([exe, "-c", "pass"], user=uid, group=gid, extra_groups=[], cwd="/",
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      timeout=30).returncode == 0:
                return exe
        except OSError:
            continue
    raise unittest.SkipTest("no Python that user %d may run" % uid)


def check(condition, message):
    if not condition:
        raise AssertionError(message)
