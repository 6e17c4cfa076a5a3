"""Runs yqza610 as its peers meet it: on free loopback ports, in a temporary
work folder, with the framework's console; stops it by the console's
SHUTDOWN or by a signal and never leaves it running."""
import os
import signal
import socket
import subprocess
import time

BIN = os.environ.get("SUITE_BIN", "build/bin")
PROGRAM = os.path.join(BIN, "yqza610")


def free_port():
    """A loopback port free for both TCP and UDP right now."""
    for _ in range(50):
        tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        tcp.bind(("127.0.0.1", 0))
        port = tcp.getsockname()[1]
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
        finally:
            udp.close()
            tcp.close()
    raise RuntimeError("no free port")


class Agent:
    """One run of the agent. Output goes to files in the folder, not to
    pipes: a client process it starts may keep them open."""

    def __init__(self, folder, args=("TEST", "NODP"), env=None, program=PROGRAM, trace="0x90"):
        self.folder = folder
        self.hub_port = free_port()
        self.console_port = free_port()
        self.trace_file = os.path.join(folder, "trace.txt")
        self.status_file = os.path.join(folder, "status.txt")
        environ = {k: v for k, v in os.environ.items()
                   if not k.startswith(("YQZA_", "YQZ0_", "YGW_", "WIN_", "QTR1_", "QYOGX_"))}
        environ.update({
            "YQZA_DCH_PORT": str(self.hub_port),
            "YGW_CONSOLE_PORT": str(self.console_port),
            "YQZ0_WORK_DIR": folder,
            "QTR1_TRACE": trace,
            "QTR1_TRACE_FILE": self.trace_file,
            "WIN_SERVICE_STATUS_FILE": self.status_file,
        })
        environ.update(env or {})
        self.out = open(os.path.join(folder, "output.txt"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program, *args], env=environ, cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        self.console = None

    # --- console -----------------------------------------------------------

    def connect(self, timeout=30):
        """Waits until the framework's console answers."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise AssertionError("agent ended with %s before its console came up:\n%s"
                                     % (self.proc.returncode, self.output()))
            try:
                sock = socket.create_connection(("127.0.0.1", self.console_port), timeout=10)
            except OSError:
                time.sleep(0.05)
                continue
            self.console_sock = sock
            self.console = sock.makefile("rw", encoding="utf-8", newline="\n")
            return
        raise AssertionError("console never came up:\n" + self.output())

    def command(self, line):
        """The answer's lines; the last is "OK ..." or "ERR ..."."""
        if self.console is None:
            self.connect()
        self.console.write(line + "\n")
        self.console.flush()
        lines = []
        while True:
            answer = self.console.readline()
            if not answer:
                raise AssertionError("console closed during %r after %r" % (line, lines))
            answer = answer.rstrip("\n")
            lines.append(answer)
            if answer.startswith("OK") or answer.startswith("ERR"):
                return lines

    # --- ending ------------------------------------------------------------

    def signal(self, sig=signal.SIGTERM):
        self.proc.send_signal(sig)

    def wait(self, timeout=30):
        """The exit code; kills the agent and fails after `timeout` seconds."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("agent did not end within %ss:\n%s" % (timeout, self.output()))
        finally:
            self.close()

    def close(self):
        if self.console is not None:
            try:
                self.console.close()
                self.console_sock.close()
            except OSError:
                pass
            self.console = None
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()

    # --- what it left --------------------------------------------------------

    def output(self):
        self.out.flush()
        try:
            with open(os.path.join(self.folder, "output.txt"), "rb") as f:
                return f.read().decode("utf-8", "replace")[-4000:]
        except FileNotFoundError:
            return ""

    def trace(self):
        """The trace lines without time, thread and unit."""
        try:
            with open(self.trace_file, encoding="utf-8", errors="replace") as f:
                raw = f.read().splitlines()
        except FileNotFoundError:
            return []
        lines = []
        for line in raw:
            parts = line.split(" ", 3)
            lines.append(parts[3] if len(parts) == 4 else line)
        return lines

    def traced(self, text):
        return any(text in line for line in self.trace())

    def status_lines(self):
        try:
            with open(self.status_file) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, timeout=30, what="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        if predicate():
            return
        raise AssertionError("%s not met:\n%s" % (what, self.output()))
