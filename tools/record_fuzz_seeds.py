#!/usr/bin/env python3
"""Records seed corpora for fuzz targets from real traffic of the programs.

Each kind starts the real programs of a build (SUITE_BIN, default build/bin)
in a temporary folder, puts a recording relay between a real client and its
server where the bytes travel by TCP, and writes what the side under test
read into the target's corpus folder:

  web      ywe1 fetching form requests and static files from `yszhost test`:
           the query strings (websvc/fuzz/corpus_form), the request paths
           (websvc/fuzz/corpus_static) and the responses ywe1 read
           (platform/ywe/fuzz/corpus)
  smtp     the e-mail meta request of `yszhost test` sending to the tests'
           SMTP sink: the sink's replies (platform/ywh/fuzz/corpus)
  token    `hubcli login` against `yszhost test`: the token files it wrote
           (hubcli/fuzz/corpus_token)
  console  a console session with `yqza610 TEST NODP` serving the sample
           provider: the lines after AUTH (platform/ygw/fuzz/corpus)
  hub      the same agent under strace: the datagrams its hub client library
           received from the hub, and the hub's status replies to the
           provider, which the library reads in a provider's calls
           (platform/vuvi/fuzz/corpus)
  cabinet  patch cabinets made by gcab from a patch's files
           (patch/fuzz/corpus_cabinet)

    python3 tools/record_fuzz_seeds.py KIND ...
"""
import hashlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.abspath(os.environ.get("SUITE_BIN", os.path.join(TOP, "build", "bin")))
os.environ["SUITE_BIN"] = BIN
os.environ.setdefault("SUITE_SOURCE", TOP)
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
from hubproto import console_authorise, console_token_file, free_port  # noqa: E402
import websvcrun  # noqa: E402
from smtpsink import SmtpSink  # noqa: E402


def save(folder, prefix, data):
    """Writes one seed named by its kind and content."""
    os.makedirs(folder, exist_ok=True)
    name = "%s-%s" % (prefix, hashlib.sha1(data).hexdigest()[:12])
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


class Relay:
    """Listens on a free loopback port and forwards each connection to
    `target`, keeping (client bytes, server bytes) per connection."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.sessions = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(self.target)
            record = [bytearray(), bytearray()]
            with self.lock:
                self.sessions.append(record)
            for src, dst, buf in ((client, server, record[0]), (server, client, record[1])):
                threading.Thread(target=self._pump, args=(src, dst, buf), daemon=True).start()

    def _pump(self, src, dst, buf):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            with self.lock:
                buf.extend(data)
            try:
                dst.sendall(data)
            except OSError:
                return

    def wait_quiet(self, seconds=0.5):
        """Waits until no bytes moved for `seconds`."""
        last = None
        while True:
            with self.lock:
                now = sum(len(a) + len(b) for a, b in self.sessions)
            if now == last:
                return
            last = now
            time.sleep(seconds)

    def close(self):
        self.listener.close()


FORMS = [
    "action=bogus",
    "a=1&action=start",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass&column=FIRST&column=LAST&results=parse",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass&filter=FIRST;EQ;Bob&history=Y",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass&afilter=First%20Name;NE;Al&intv=30",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass&parma=NODELIST;*ALL&targets=node1",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass&sql=SELECT%20FIRST%20FROM%20DEMO.APPLDATA",
    "action=start&table=DEMO.APPLDATA&userid=q&password=qpass&xsl=list.xsl&name=SIT1&thrunode=hubnode",
    "action=insert&table=DEMO.APPLDATA&userid=w&password=wpass&column=FIRST&column=LAST",
    "action=update&table=DEMO.APPLDATA&userid=w&password=wpass&filter=FIRST;EQ;Bob",
    "action=delete&table=DEMO.APPLDATA&filter=FIRST;EQ;Bob",
    "action=events&table=DEMO.APPLDATA&userid=q&password=qpass",
    "action=start&table=DEMO.APPLDATA&" + "&".join("parma=P%d;%d" % (i, i) for i in range(11)),
    "action=start&table=DEMO.APPLDATA&filter=FIRST",
    "action=login&userid=q&password=qpass",
    "action=login&userid=q&password=wrong",
    "action=addhub&zhxname=HUB1&servicename=s2&aliasname=a%3Cb&userid=q&password=qpass",
    "action=delhub&DelHubList=%232&userid=q&password=qpass",
    "action=delhub&DelHubList=x",
]
PATHS = ["/s1/Index.HTML", "/s1/", "/s1", "/elsewhere/index.html", "/s1/../x", "/s1/.hidden",
         "/s1/a/.git/x", "/s1/%2e%2e/x", "/s1/a%5cb", "/s1/missing.xml?xsl=list.xsl",
         "/s1/%3Cb%3Ex.htm", "/s1/yszxhubs.xml", "/s1/big.txt"]


def record_web():
    with websvcrun.Service(trace="0") as service:
        with open(os.path.join(service.html, "big.txt"), "wb") as f:
            f.write(bytes((i * 7) % 251 for i in range(20478)))
        relay = Relay(("127.0.0.1", service.port))
        base = "http://127.0.0.1:%d" % relay.port
        urls = [base + "/s1/?" + q for q in FORMS] + [base + p for p in PATHS]
        # ywe1 fetches the URLs one after another, each on its own connection.
        subprocess.run([os.path.join(BIN, "ywe1")] + urls, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=False)
        relay.wait_quiet()
        relay.close()
    for request, response in relay.sessions:
        line = bytes(request).split(b"\r\n", 1)[0]
        parts = line.split(b" ")
        if len(parts) < 2:
            continue
        target = parts[1]
        if b"?action" in target or b"&action" in target:
            save(os.path.join(TOP, "websvc", "fuzz", "corpus_form"), "ywe1", target.split(b"?", 1)[1])
        else:
            save(os.path.join(TOP, "websvc", "fuzz", "corpus_static"), "ywe1", target)
        if response:
            save(os.path.join(TOP, "platform", "ywe", "fuzz", "corpus"), "yszhost", bytes(response))


def record_smtp():
    from websvc_meta_e2e import ENVELOPE, get_request, logon
    with SmtpSink() as sink, websvcrun.Service(trace="0") as service:
        relay = Relay(("127.0.0.1", sink.port))
        for receivers in ("ops@example.com", "ops@example.com,dev@example.com;sec@example.com"):
            body = ("<QY_EMail>%s<server>127.0.0.1:%d</server><sender>hub@example.com</sender>"
                    "<receiver>%s</receiver><subject>Rows</subject><message>Nightly rows</message>"
                    "<attachmenttitle>rows.xml</attachmenttitle>%s</QY_EMail>"
                    % (logon("w"), relay.port, receivers, get_request()))
            service.post("/s1/", (ENVELOPE % body).encode())
        relay.wait_quiet()
        relay.close()
    for _, replies in relay.sessions:
        save(os.path.join(TOP, "platform", "ywh", "fuzz", "corpus"), "smtpsink", bytes(replies))


def record_token():
    profile = tempfile.mkdtemp(prefix="hubcli-token-")
    try:
        with websvcrun.Service(trace="0") as service:
            env = {k: v for k, v in os.environ.items() if not k.startswith(("YCZ", "HUBCLI"))}
            env.update({"USERPROFILE": profile, "YCZFILEPATH": profile})
            open(os.path.join(profile, "yczcommands.txt"), "w").close()
            for user, minutes in (("w", "30"), ("w", "1"), ("w", "1440")):
                subprocess.run([os.path.join(BIN, "hubcli"), "login", "-s", "http://127.0.0.1:%d" % service.port,
                                "-u", user, "-p", websvcrun.USERS[user], "-t", minutes],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
                for name in os.listdir(profile):
                    if name.startswith(".hubcli_") and name.endswith(".sec"):
                        with open(os.path.join(profile, name), "rb") as f:
                            save(os.path.join(TOP, "hubcli", "fuzz", "corpus_token"), "hubcli", f.read())
    finally:
        shutil.rmtree(profile, ignore_errors=True)


class Agent:
    """yqza610 TEST NODP with the sample provider, optionally under strace."""

    def __init__(self, strace_log=None):
        self.work = tempfile.mkdtemp(prefix="yqza610-seeds-")
        self.hub_port, self.console_port = free_port(), free_port()
        self.env = dict(os.environ, YQZA_DCH_PORT=str(self.hub_port), YGW_CONSOLE_PORT=str(self.console_port),
                        YQZ0_WORK_DIR=self.work, QTR1_TRACE_FILE=os.path.join(self.work, "trace.log"))
        command = [os.path.join(BIN, "yqza610"), "TEST", "NODP"]
        if strace_log:
            command = ["strace", "-f", "-qq", "-xx", "-s", "70000", "-e", "trace=recvfrom,sendto,write", "-o", strace_log] + command
        self.proc = subprocess.Popen(command, env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.provider = None

    def start_provider(self):
        self.provider = subprocess.Popen([sys.executable, os.path.join(TOP, "tools", "sample_provider.py"),
                                          "--port", str(self.hub_port), "--interval", "1"],
                                         env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    def console(self, port=None):
        deadline = time.monotonic() + 60
        token_file = console_token_file(self.env, self.work)
        while True:
            try:
                # The console itself first: a relay in front accepts at once.
                socket.create_connection(("127.0.0.1", self.console_port), timeout=10).close()
                if os.path.exists(token_file):
                    break
            except OSError:
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("the console did not open")
            time.sleep(0.2)
        sock = socket.create_connection(("127.0.0.1", port or self.console_port), timeout=10)
        stream = sock.makefile("rw", encoding="utf-8", newline="\n")
        console_authorise(stream, token_file)
        return sock, stream

    def close(self):
        for p in (self.provider, self.proc):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def command(stream, line):
    stream.write(line + "\n")
    stream.flush()
    lines = []
    while True:
        answer = stream.readline()
        if not answer:
            raise RuntimeError("console closed during " + line)
        lines.append(answer.rstrip("\n"))
        if answer.startswith(("OK", "ERR")):
            return lines


def provider_session(stream):
    """The session a person or test has with the agent once the provider's
    table is up: the texts of the lines sent, one session per list."""
    table = node = None
    deadline = time.monotonic() + 60
    while (table is None or node is None) and time.monotonic() < deadline:
        for line in command(stream, "TABLES"):
            words = line.split()
            if len(words) >= 3 and words[0] == "TABLE" and words[1].startswith("SYSMON"):
                table = words[2]
        for line in command(stream, "SUBNODES"):
            if line.startswith("SUBNODE "):
                node = line.split()[1]
        time.sleep(0.5)
    if table is None or node is None:
        raise RuntimeError("the provider's table did not appear")
    sessions = []
    lines = ["TABLES", "COLUMNS %s" % table, "SUBNODES", "MESSAGES", "ADDRESSES"]
    sessions.append(lines)
    handle = command(stream, "OPEN %s node=%s" % (table, node))[-1].split()[1]
    sessions.append(["OPEN %s node=%s" % (table, node), "SAMPLE %s" % handle, "EVENTS %s wait=10" % handle,
                     "CLOSE %s" % handle])
    sessions.append(['OPEN %s sample=2 sit=LOAD_HIGH interval=30 node=%s where="LOAD1 GT 0"' % (table, node),
                     "SAMPLE %s" % handle, 'ACTION handle=%s row=0 user=ops "restart provider"' % handle,
                     "CLOSE %s" % handle])
    sessions.append(['ACTION node=%s user=ops "echo hello"' % node, "bogus", "open", "SAMPLE 999"])
    for session in sessions:
        for line in session:
            command(stream, line)
    return sessions


def record_console():
    agent = Agent()
    try:
        relay = Relay(("127.0.0.1", agent.console_port))
        agent.start_provider()
        sock, stream = agent.console(relay.port)
        provider_session(stream)
        sock.close()
        relay.wait_quiet()
        relay.close()
    finally:
        agent.close()
    for sent, _ in relay.sessions:
        lines = bytes(sent).split(b"\n")
        body = [l for l in lines if l and not l.startswith(b"AUTH ")]
        # One seed per stretch between OPEN lines, as the session's parts went.
        part = []
        for line in body + [b"TABLES"]:
            if (line.startswith(b"OPEN") or line.startswith(b"ACTION node")) and part:
                save(os.path.join(TOP, "platform", "ygw", "fuzz", "corpus"), "yqza610", b"\n".join(part) + b"\n")
                part = []
            part.append(line)
        save(os.path.join(TOP, "platform", "ygw", "fuzz", "corpus"), "yqza610", b"\n".join(part) + b"\n")


RECVFROM = re.compile(r'recvfrom\(\d+, "((?:\\x[0-9a-f]{2})*)"(\.\.\.)?, \d+, \d+, \{[^}]*sin_port=htons\((\d+)\)'
                      r'[^}]*\}, \[\d+\]\) = (\d+)')
SENT = re.compile(r'(?:sendto|write)\(\d+, "((?:\\x[0-9a-f]{2})*)"(\.\.\.)?, \d+')


def record_hub():
    log = tempfile.mktemp(prefix="yqza610-strace-")
    agent = Agent(strace_log=log)
    try:
        agent.start_provider()
        sock, stream = agent.console()
        provider_session(stream)
        time.sleep(2)  # a few more periodic records reach the data client
        sock.close()
    finally:
        agent.close()
    seen = 0
    with open(log) as f:
        for line in f:
            sent = SENT.search(line)
            if sent and not sent.group(2):
                # The hub's status replies to the provider: what the library
                # reads in online (status and handle), data and offline.
                data = bytes.fromhex(sent.group(1).replace("\\x", ""))
                if (len(data) >= 7 and int.from_bytes(data[:4], "big") == len(data)
                        and ((data[4] << 8) | data[5]) == 17):
                    call = 0 if b"\x00\x80I" in data else 1
                    save(os.path.join(TOP, "platform", "vuvi", "fuzz", "corpus"), "yqza610", bytes([call, 0]) + data)
                continue
            m = RECVFROM.search(line)
            if not m or m.group(2):
                continue
            data = bytes.fromhex(m.group(1).replace("\\x", ""))
            if len(data) < 7 or int(m.group(3)) == agent.hub_port:
                continue
            first = (data[4] << 8) | data[5]
            if first == 16:
                continue  # a request the hub received
            # The call that reads a reply of this kind: 3 definition texts
            # (field 18), 6 a data client's record (fields 34, 80, 82 first), 7 a
            # status event (field 32).
            call = 3 if first == 18 else 7 if first == 32 else 6 if first in (34, 80, 82) else 0
            for chunk in (0x7f, 0):
                save(os.path.join(TOP, "platform", "vuvi", "fuzz", "corpus"), "yqza610",
                     bytes([call, chunk]) + data)
            seen += 1
            if seen > 40:
                break
    os.unlink(log)


def record_cabinet():
    sys.path.insert(0, os.path.join(TOP, "patch", "tests"))
    from qormpatch_e2e import PRODUCT_INFO
    stage = tempfile.mkdtemp(prefix="cab-seeds-")
    try:
        files = {"patch.ini": PRODUCT_INFO + "[PreCommands]\r\nsh pre.sh\r\n",
                 "updated_files/bin/x": "new x", "updated_files/lib/libx.so": "\x7fELF" + "x" * 300,
                 "pre.sh": "exit 0\n"}
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(stage, name)) or stage, exist_ok=True)
            with open(os.path.join(stage, name), "w", newline="") as f:
                f.write(text)
        for name, flags, members in (("descriptor", [], ["patch.ini"]),
                                     ("files", [], sorted(files)),
                                     ("compressed", ["-z"], sorted(files))):
            cab = os.path.join(stage, name + ".cab")
            subprocess.run(["gcab", "-c"] + flags + [cab] + members, cwd=stage, check=True)
            with open(cab, "rb") as f:
                save(os.path.join(TOP, "patch", "fuzz", "corpus_cabinet"), "gcab-" + name, f.read())
    finally:
        shutil.rmtree(stage, ignore_errors=True)


KINDS = {"web": record_web, "smtp": record_smtp, "token": record_token, "console": record_console,
         "hub": record_hub, "cabinet": record_cabinet}

if __name__ == "__main__":
    kinds = sys.argv[1:] or sorted(KINDS)
    for kind in kinds:
        KINDS[kind]()
        print("recorded", kind)
