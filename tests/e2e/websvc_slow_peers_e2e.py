"""The two HTTP servers (yszhost test and ywe1) beside one local client that
holds many connections, a legitimate client probing meanwhile:
- 600 slow readers of a 3 MiB static file of yszhost: the service's resident
  memory stays far below a copy of the file per reader while they read, and
  comes back near its start once they have gone;
- 1,500 idle, half-sent and slow-body connections to each server, started
  under a soft descriptor limit of 1,024: every one is accepted and held, and
  the probe is still answered.
Every wait is for its event; only 127.0.0.1 is contacted."""
import http.client
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import BIN, Service, check, poll, reserved_port  # noqa: E402
from websvc_hostile_e2e import plain_query  # noqa: E402

MIB = 1024 * 1024
BIG = 3 * MIB
READERS = 600
HELD = 1500
# The soft descriptor limit the servers are started under.
STARTING_LIMIT = 1024


def own_descriptors(wanted):
    """Raises this process's soft descriptor limit to fit `wanted` sockets."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < wanted:
        raise AssertionError("the hard descriptor limit %d does not fit %d sockets" % (hard, wanted))
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted if hard == resource.RLIM_INFINITY else hard, hard))


def low_limit():
    """In the child before exec: the soft limit of many installations."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (STARTING_LIMIT, hard))


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


def rss(pid):
    """Resident bytes of the process."""
    return status_kb(pid, "VmRSS") * 1024


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def sockets(pid):
    """Sockets the process holds."""
    count = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            count += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
        # A descriptor closed while listed.
    return count


def soft_descriptor_limit(pid):
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max open files"):
                return int(line.split()[3])
    raise AssertionError("no descriptor limit for %d" % pid)


class LowLimitService(Service):
    """yszhost test started under the low soft descriptor limit."""

    def start(self):
        self.process = subprocess.Popen([os.path.join(BIN, "yszhost"), "test"], cwd=self.folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT,
                                        preexec_fn=low_limit)
        poll(self.listening, what="yszhost listening on %d" % self.port)


def connect(port, request=b"", receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer is not None:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect(("127.0.0.1", port))
    if request:
        s.sendall(request)
    return s


def await_first_bytes(sockets, timeout=120):
    """Waits until every socket has received the start of its answer (read
    once, a little); the texts received."""
    selector = selectors.DefaultSelector()
    for s in sockets:
        selector.register(s, selectors.EVENT_READ)
    got = {}
    deadline = time.monotonic() + timeout
    while len(got) < len(sockets):
        left = deadline - time.monotonic()
        check(left > 0, "%d of %d readers got the start of their answer" % (len(got), len(sockets)))
        for key, _ in selector.select(min(left, 1.0)):
            got[key.fileobj] = key.fileobj.recv(1024)
            selector.unregister(key.fileobj)
    selector.close()
    return list(got.values())


def close_all(sockets):
    for s in sockets:
        s.close()
    del sockets[:]


def probe_static(service):
    status, _, body = service.get("/s1/index.html")
    return status == 200 and len(body) > 0


def slow_readers():
    content = bytes((i * 7 + i // 4096) & 0xFF for i in range(BIG))
    service = Service(trace="0x80")
    with open(os.path.join(service.html, "big.bin"), "wb") as f:
        f.write(content)
    with service:
        pid = service.process.pid
        # Whole, from the file, with its length: what a reader gets.
        status, headers, body = service.get("/s1/big.bin")
        check(status == 200 and body == content, "big.bin: %d, %d bytes" % (status, len(body)))
        check(headers.get("content-length") == str(BIG), "big.bin length: %s" % headers.get("content-length"))
        check(probe_static(service) and plain_query(service), "probe before the readers")
        fds_before = descriptors(pid)
        start = rss(pid)
        readers = []
        try:
            request = b"GET /s1/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
            for _ in range(READERS):
                readers.append(connect(service.port, request, receive_buffer=4096))
            heads = await_first_bytes(readers)
            check(all(h.startswith(b"HTTP/1.1 200") for h in heads), "a reader's answer: %r" % heads[0][:80])
            # Each answer has begun: what it costs is in place.
            check(probe_static(service), "static probe beside %d readers" % READERS)
            check(plain_query(service), "SOAP probe beside %d readers" % READERS)
            held = rss(pid)
            # A little more from each, as slow readers do: the answers go on.
            more = await_first_bytes(readers)
            check(all(len(m) > 0 for m in more), "a reader's answer stopped")
            held = max(held, rss(pid))
        finally:
            close_all(readers)
        poll(lambda: descriptors(pid) <= fds_before, timeout=60,
             what="the readers' connections closed (%d descriptors, %d before)" % (descriptors(pid), fds_before))
        near = start + 24 * MIB
        try:
            poll(lambda: rss(pid) <= near, timeout=30, interval=0.2, what="memory back near its start")
        finally:
            after = rss(pid)
            print("%d slow readers of a %d MiB file: RSS %.1f MiB at start, %.1f MiB while they read, "
                  "%.1f MiB after they left" % (READERS, BIG // MIB, start / MIB, held / MIB, after / MIB))
        # A copy per reader would be READERS * BIG (1,800 MiB).
        check(held - start < READERS * BIG // 10, "grew by %.1f MiB under the readers" % ((held - start) / MIB))
        check(probe_static(service), "probe after the readers")
        check(service.stop(timeout=30) == 0, "exit code after the readers")


def hold_connections(port, path):
    """HELD connections: a third idle, a third with a half-sent head, a
    third with a slow body."""
    third = HELD // 3
    held = []
    for i in range(HELD):
        if i < third:
            held.append(connect(port))
        elif i < 2 * third:
            held.append(connect(port, b"GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " % path))
        else:
            held.append(connect(port, b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
                                      b"Content-Length: 100000\r\n\r\nfirst bytes" % path))
    return held


def held_connections(name, pid, port, path, probes):
    """Holds HELD connections, waits until the server has taken every one,
    and probes."""
    raised = soft_descriptor_limit(pid)
    check(raised >= 2 * HELD, "%s's descriptor limit is %d" % (name, raised))
    # Once first, so that what the probes open for good is counted before.
    for what, probe in probes:
        check(probe(), "%s probe" % what)
    # The listening socket, and a probe's that may not be closed yet: on a
    # loaded machine the probes' connection threads may still be closing
    # theirs, so wait for them.
    deadline = time.monotonic() + 20
    while sockets(pid) > 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    base = sockets(pid)
    check(base <= 2, "%s holds %d sockets before" % (name, base))
    began = time.monotonic()
    held = []
    try:
        held = hold_connections(port, path)
        try:
            poll(lambda: sockets(pid) >= HELD + 1, timeout=120, interval=0.1)
        except AssertionError:
            raise AssertionError("%s holds %d sockets for %d connections" % (name, sockets(pid), HELD))
        reached = sockets(pid) - 1
        for what, probe in probes:
            check(probe(), "%s probe beside %d held connections" % (what, HELD))
        # Still held: the probes were not answered by dropping them.
        check(sockets(pid) >= HELD + 1, "%s dropped held connections" % name)
        print("%s: %d connections held (descriptor limit raised from %d to %d), probes answered, %.1f s"
              % (name, reached, STARTING_LIMIT, raised, time.monotonic() - began))
    finally:
        close_all(held)
    try:
        poll(lambda: sockets(pid) <= 1, timeout=120, interval=0.1)
    except AssertionError:
        raise AssertionError("%s holds %d sockets after the clients closed" % (name, sockets(pid)))


# Long enough that none of the held connections times out while a loaded
# machine accepts the others.
HOLD_TIMEOUT = {"YWE_CONNECTION_TIMEOUT": "900"}


def websvc_held():
    with LowLimitService(env=HOLD_TIMEOUT, trace="0x80") as service:
        held_connections("yszhost", service.process.pid, service.port, b"/s1/index.html",
                         [("static", lambda: probe_static(service)), ("SOAP", lambda: plain_query(service))])
        check(service.stop(timeout=30) == 0, "yszhost exit code after the held connections")


def ywe1_held():
    port, holder = reserved_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("YWE_", "QTR1_"))}
    env.update({"YWE_HTTP_PORT": str(port), "YWE_HTTP_ADDRESS": "127.0.0.1"}, **HOLD_TIMEOUT)
    server = subprocess.Popen([os.path.join(BIN, "ywe1")], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=low_limit)
    try:
        def listening():
            check(server.poll() is None, "ywe1 ended early")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return True
            except OSError:
                return False
        poll(listening, what="ywe1 listening on %d" % port)

        def page():
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                c.request("GET", "/test")
                r = c.getresponse()
                return r.status == 200 and b"YWE1 Sample Server" in r.read()
            finally:
                c.close()

        def echo():
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            try:
                c.request("POST", "/test", body=b"probe body", headers={"Content-Type": "text/plain"})
                r = c.getresponse()
                return r.status == 200 and r.read() == b"probe body"
            finally:
                c.close()

        held_connections("ywe1", server.pid, port, b"/test", [("page", page), ("echo", echo)])
        server.send_signal(signal.SIGTERM)
        check(server.wait(timeout=30) == 0, "ywe1 exit code after the held connections")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        holder.close()


def main():
    own_descriptors(HELD + READERS + 256)
    for step in (slow_readers, websvc_held, ywe1_held):
        began = time.monotonic()
        step()
        print("%s: %.1f s" % (step.__name__, time.monotonic() - began))
    print("websvc_slow_peers_e2e: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
