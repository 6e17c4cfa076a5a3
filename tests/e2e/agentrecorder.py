"""Runs the recording agent (agent_recorder from SUITE_TESTS) on a loopback
port: it serves the agent interface there, answers every call with a chosen
status and writes one line per call, which `calls()` reads back as dicts.
Never leaves the process running."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from hubproto import free_port  # noqa: E402,F401

TESTS = os.environ.get("SUITE_TESTS", "build/tests")
RECORDER = os.path.join(TESTS, "agent_recorder")


def unescape(value):
    """A field value with the recorder's escapes undone."""
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            n = value[i + 1]
            if n == "x" and i + 3 < len(value):
                out.append(chr(int(value[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"t": "\t", "n": "\n", "\\": "\\"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def parse_call(line):
    """One log line as a dict: "op" is the operation name, the rest its
    fields (values unescaped, all texts)."""
    fields = line.rstrip("\n").split("\t")
    call = {"op": fields[0]}
    for field in fields[1:]:
        key, _, value = field.partition("=")
        call[key] = unescape(value)
    return call


class RecordingAgent:
    """One run of agent_recorder in `folder`; `options` are further
    --name=value options (without the dashes), e.g. status=5."""

    def __init__(self, folder, port=None, lifetime=60, **options):
        self.port = port or free_port()
        self.log = os.path.join(folder, "calls-%d.txt" % self.port)
        args = [RECORDER, "--port=%d" % self.port, "--log=%s" % self.log,
                "--lifetime=%d" % lifetime]
        args += ["--%s=%s" % (k, v) for k, v in options.items()]
        self.stderr = open(os.path.join(folder, "recorder-%d.err" % self.port), "w+")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=self.stderr, text=True)
        ready = self.proc.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "READY":
            self.close()
            self.stderr.seek(0)
            raise AssertionError("agent_recorder did not start: %r %s"
                                 % (ready, self.stderr.read()))
        self.address = ready[1]

    def calls(self):
        """Every call recorded so far, in order."""
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return [parse_call(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self, timeout=10):
        """Ends it with SIGTERM; returns its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("agent_recorder did not end on SIGTERM")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def wait_until(predicate, timeout=10, what="condition"):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("%s not met" % what)
        time.sleep(0.05)
