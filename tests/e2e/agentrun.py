"""Runs an agent program (yqza610 by default, or yz6agent) as its peers meet
it: on free loopback ports, in a temporary work folder, with the framework's
console; stops it by the console's SHUTDOWN or by a signal and never leaves it
running."""
import os
import signal
import socket
import struct
import subprocess
import tempfile
import time

import hubpeer
# The tools' protocol module, on the path hubpeer set.
from hubproto import free_port, reserved_port  # noqa: E402,F401
from hubproto import console_authorise, console_token_file  # noqa: E402

BIN = os.environ.get("SUITE_BIN", "build/bin")
PROGRAM = os.path.join(BIN, "yqza610")
# Settings never taken over from the caller's environment.
CLEAN_PREFIXES = ("YQZA_", "YQZ0_", "YGW_", "WIN_", "QTR1_", "QYOGX_")


# --- waiting -------------------------------------------------------------------

def poll(produce, timeout=30, what="condition", interval=0.1, alive=None, detail=None):
    """The first true value `produce()` gives, asked every `interval`
    seconds. Fails with AssertionError after `timeout` seconds, or as soon
    as `alive()` (when given) is false; the message names `what` and ends
    with `detail()` when given."""
    deadline = time.monotonic() + timeout
    while True:
        value = produce()
        if value:
            return value
        if time.monotonic() > deadline or (alive is not None and not alive()):
            raise AssertionError("%s not met%s" % (what, "" if detail is None else ":\n" + detail()))
        time.sleep(interval)


def process_alive(pid):
    """Whether process `pid` exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1][:1] != "Z"
    except FileNotFoundError:
        return False


_token_paths = set()


def _free_token_path(folder):
    """console.token in `folder`, or console-N.token when that name is taken
    (by an agent still running there, one that was killed, or one started
    here that has not written it yet): agents run side by side in one folder
    each have a console, as a running agent's file is never taken over."""
    path, n = os.path.join(folder, "console.token"), 1
    while os.path.lexists(path) or path in _token_paths:
        path, n = os.path.join(folder, "console-%d.token" % n), n + 1
    _token_paths.add(path)
    return path


class Agent:
    """One run of the agent. Output goes to files in the folder, not to
    pipes: a client process it starts may keep them open."""

    def __init__(self, folder, args=("TEST", "NODP"), env=None, program=PROGRAM, trace="0x90",
                 clean=()):
        """`clean`: further prefixes of settings not taken over from the
        caller (for example "YZ6_", "JAVA_HOME", "BRENWICK_HOME")."""
        self.folder = folder
        # Held until the agent ends: a port chosen but not yet bound could
        # be taken by another test's program running beside this one.
        self.hub_port, hub_holder = reserved_port()
        self.console_port, console_holder = reserved_port()
        self._holders = [hub_holder, console_holder]
        self.trace_file = os.path.join(folder, "trace.txt")
        self.status_file = os.path.join(folder, "status.txt")
        environ = {k: v for k, v in os.environ.items()
                   if not k.startswith(CLEAN_PREFIXES + tuple(clean))}
        environ.update({
            "YQZA_DCH_PORT": str(self.hub_port),
            "YGW_CONSOLE_PORT": str(self.console_port),
            "YQZ0_WORK_DIR": folder,
            "QTR1_TRACE": trace,
            "QTR1_TRACE_FILE": self.trace_file,
            "WIN_SERVICE_STATUS_FILE": self.status_file,
            # In the run's folder whatever folder the program works in; an
            # empty value in `env` leaves the program's default.
            "YGW_CONSOLE_TOKEN_FILE": _free_token_path(folder),
        })
        environ.update(env or {})
        self.token_file = console_token_file(environ, environ["YQZ0_WORK_DIR"])
        self.out = open(os.path.join(folder, "output.txt"), "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program, *args], env=environ, cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)
        self.console = None
        self._consoles = []

    # --- console -----------------------------------------------------------

    def open_console(self, authorise=True):
        """Another connection to the console (a Console), closed with the
        agent; without `authorise` no AUTH line is sent for it."""
        console = Console(self.console_port, self.token_file if authorise else None)
        self._consoles.append(console)
        return console

    def connect(self, timeout=30, authorise=True):
        """Waits until the framework's console answers, then sends its AUTH
        line with the token from the token file (none when `authorise` is
        false: the next line sent is taken as the AUTH line)."""
        def attempt():
            if self.proc.poll() is not None:
                raise AssertionError("agent ended with %s before its console came up:\n%s"
                                     % (self.proc.returncode, self.output()))
            try:
                return socket.create_connection(("127.0.0.1", self.console_port), timeout=10)
            except OSError:
                return None
        sock = poll(attempt, timeout, "console up", interval=0.05, detail=self.output)
        self.console_sock = sock
        self.console = sock.makefile("rw", encoding="utf-8", newline="\n")
        if authorise:
            console_authorise(self.console, self.token_file)

    def console_shut(self, timeout=5):
        """Whether the console's port refuses a connection (no console)."""
        try:
            socket.create_connection(("127.0.0.1", self.console_port), timeout=timeout).close()
        except OSError:
            return True
        return False

    def command(self, line):
        """The answer's lines; the last is "OK ..." or "ERR ..."."""
        self.send(line)
        return self.read_answer(line)

    def send(self, line):
        """Sends a console command without waiting for its answer."""
        if self.console is None:
            self.connect()
        self.console.write(line + "\n")
        self.console.flush()

    def read_answer(self, line):
        """The lines of the answer to the command `line` sent before, up to
        its "OK ..." or "ERR ..."."""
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
        for console in self._consoles:
            console.close()
        self._consoles = []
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
        for holder in self._holders:
            holder.close()
        self._holders = []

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

    def poll(self, what, produce, timeout=30):
        """The first true value `produce()` gives; fails after `timeout`
        seconds or when the agent has ended."""
        return poll(produce, timeout, what, interval=0.05, alive=lambda: self.proc.poll() is None,
                    detail=self.output)

    def wait_for(self, predicate, timeout=30, what="condition"):
        self.poll(what, predicate, timeout)


class Console:
    """One connection to an agent's console. With `token_file` its first
    line is the AUTH line with the token read from that file."""

    def __init__(self, port, token_file=None, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")
        if token_file is not None:
            console_authorise(self.file, token_file)

    def send(self, line):
        self.file.write(line + "\n")
        self.file.flush()

    def read_answer(self, line):
        """The lines of the answer to `line`, up to its "OK ..." or "ERR ..."."""
        lines = []
        while True:
            answer = self.file.readline()
            if not answer:
                raise AssertionError("console closed during %r after %r" % (line, lines))
            lines.append(answer.rstrip("\n"))
            if lines[-1].startswith(("OK", "ERR")):
                return lines

    def command(self, line):
        self.send(line)
        return self.read_answer(line)

    def closed_by_agent(self):
        """Whether the agent has closed the connection: nothing more to read
        (fails with socket.timeout while it stays open)."""
        return self.file.readline() == ""

    def close(self):
        try:
            self.file.close()
            self.sock.close()
        except OSError:
            pass


def start_in_temp(env=None):
    """(tmp, agent): a new temporary folder and an Agent run in it with
    `env`, its console up. When the console does not come up the agent is
    closed and the folder removed before the failure goes on."""
    tmp = tempfile.TemporaryDirectory()
    agent = Agent(tmp.name, env=env)
    try:
        agent.connect()
    except BaseException:
        agent.close()
        tmp.cleanup()
        raise
    return tmp, agent


def stop_in_temp(tmp, agent):
    """Ends what start_in_temp started: SHUTDOWN while the agent still
    runs, failing unless it then exits with 0; the agent is closed and the
    folder removed whatever happens."""
    try:
        if agent.proc.poll() is None:
            agent.command("SHUTDOWN")
            code = agent.wait()
            if code != 0:
                raise AssertionError("agent ended with %s" % code)
    finally:
        agent.close()
        tmp.cleanup()


def started(test, folder, **kw):
    """An Agent run in `folder` with its console up, closed when the
    unittest case `test` cleans up; `kw` as for Agent."""
    agent = Agent(folder, **kw)
    test.addCleanup(agent.close)
    agent.connect()
    return agent


# --- console and trace helpers ----------------------------------------------

def trace_count(agent, text):
    """How many times `text` appears in the agent's trace so far."""
    try:
        with open(agent.trace_file, encoding="utf-8", errors="replace") as f:
            return f.read().count(text)
    except FileNotFoundError:
        return 0


def wait_trace_count(agent, text, count, timeout=10):
    """Waits until `text` appears at least `count` times in the trace."""
    agent.wait_for(lambda: trace_count(agent, text) >= count, timeout=timeout,
                   what="%d traces of %r (have %d)" % (count, text, trace_count(agent, text)))


def poll_command(agent, command, predicate, timeout=20, what=None):
    """The console's answer to `command` once `predicate(answer)` holds;
    fails after `timeout` seconds or when the agent ends."""
    last = []

    def answered():
        last[:] = [agent.command(command)]
        return (last[0],) if predicate(last[0]) else None
    return poll(answered, timeout, what or "condition", alive=lambda: agent.proc.poll() is None,
                detail=lambda: "last answer to %s was %r\n%s" % (command, last[0], agent.output()))[0]


def parse_row(line):
    """A console ROW line as a dict of column to value."""
    assert line.startswith("ROW "), line
    return dict(part.partition("=")[::2] for part in line[4:].split("\t"))


def answer_rows(answer, parse=parse_row):
    """The rows of a SAMPLE or EVENTS answer, each line parsed by `parse`;
    the answer must end in "OK n" with n the number of rows."""
    assert answer[-1].startswith("OK "), answer
    rows = [parse(line) for line in answer[:-1]]
    assert int(answer[-1].split()[1]) == len(rows), answer
    return rows


def subnode_states(agent):
    """{subnode name: state} from the console's SUBNODES."""
    answer = agent.command("SUBNODES")
    assert answer[-1].startswith("OK"), answer
    states = {}
    for line in answer[:-1]:
        words = line.split()
        if words and words[0] == "SUBNODE":
            states[words[1]] = dict(w.partition("=")[::2] for w in words[2:]).get("state")
    return states


def tables(agent):
    """[(application, table, row size, columns)] from the console's TABLES."""
    answer = agent.command("TABLES")
    assert answer[-1].startswith("OK"), answer
    return [(w[1], w[2], int(w[3]), int(w[4]))
            for w in (line.split() for line in answer[:-1]) if w and w[0] == "TABLE"]


def sample_rows(agent, table, node):
    """The rows one console SAMPLE of `table` for subnode `node` returns."""
    opened = agent.command("OPEN %s node=%s" % (table, node))
    assert opened[-1].startswith("OK "), opened
    handle = opened[-1].split()[1]
    try:
        answer = agent.command("SAMPLE %s" % handle)
    finally:
        closed = agent.command("CLOSE %s" % handle)
        assert closed[-1].startswith("OK"), closed
    return answer_rows(answer)


def serves_fresh_provider(agent, appl, timeout=20):
    """A new provider registers `appl` (one periodic group), brings a source
    online and sends one row; returns once a console SAMPLE of the group's
    table shows that row. Fails with AssertionError otherwise."""
    group = "G" + appl
    source = appl.lower()
    with hubpeer.HubPeer(agent.hub_port) as peer:
        status = peer.register(appl, "Fresh provider", [{
            "name": group, "type": "P", "ttl": 60,
            "register": hubpeer.register_text([("NAME", "D", 16, "Name"), ("COUNT", "G", 4, "Count")])}])
        assert status == 0, "registration of %s answered %d" % (appl, status)
        status, handle = peer.online(appl, group, source)
        assert status == 0 and handle != 0, "online of %s answered %d" % (appl, status)
        answer = poll_command(agent, "SUBNODES", lambda a: any(
            l.startswith("SUBNODE %s:" % source) and "state=registered" in l for l in a),
            timeout, "subnode of %s registered" % appl)
        node = [l.split()[1] for l in answer if l.startswith("SUBNODE %s:" % source)][0]
        want = [{"ORIGINNODE": node, "QF1": "fresh", "QF2": "7"}]
        last = {}

        def served():
            # Sent again each round, as a provider does: values reach the
            # agent only once its data thread waits for them.
            assert peer.data(handle, [("NAME", b"fresh"), ("COUNT", struct.pack("<i", 7))]) == 0
            names = [t for a, t, _, cols in tables(agent) if a[:-2] == appl and cols > 0]
            last["rows"] = sample_rows(agent, names[0], node) if names else None
            return last["rows"] == want
        poll(served, timeout, "%s served" % appl,
             detail=lambda: "tables %r, rows %r\n%s" % (tables(agent), last.get("rows"), agent.output()))
