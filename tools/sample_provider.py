#!/usr/bin/env python3
"""A small data provider for the data-provider agent's hub.

Registers the application SYSMON with one periodic group, LOADAVG, of this
machine's load averages and memory figures read from /proc; brings a source
online, sends a row every few seconds, and on SIGTERM or SIGINT takes the
source offline, unregisters the application and ends.

    sample_provider.py [--port N] [--interval S] [--count N] ...

The hub port comes from --port, else YQZA_DCH_PORT, else 1919. Exit code 0
after a clean stop, 1 when the hub cannot be reached or refuses a request,
2 for bad arguments.
"""
import argparse
import os
import select
import signal
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hubproto  # noqa: E402

APPL = "SYSMON"
GROUP = "LOADAVG"
# (name, type letter, length, help). Loads are in hundredths; memory in
# kilobytes. Help texts avoid "," ":" and ";", which split the definition
# texts the agent reads.
ATTRIBUTES = [
    ("HOSTNAME", "D", 32, "Host name"),
    ("LOAD1", "G", 4, "Load average over 1 minute in hundredths"),
    ("LOAD5", "G", 4, "Load average over 5 minutes in hundredths"),
    ("LOAD15", "G", 4, "Load average over 15 minutes in hundredths"),
    ("RUNNABLE", "G", 4, "Runnable scheduling entities"),
    ("PROCESSES", "G", 4, "Existing scheduling entities"),
    ("MEMTOTAL", "G", 4, "Total memory in KB"),
    ("MEMFREE", "G", 4, "Free memory in KB"),
    ("MEMAVAIL", "G", 4, "Available memory in KB"),
]


def read_sample(proc, host):
    """One row of the group as {attribute: value}; raises OSError or
    ValueError when the files cannot be read."""
    with open(os.path.join(proc, "loadavg")) as f:
        parts = f.read().split()
    load1, load5, load15 = (round(float(p) * 100) for p in parts[:3])
    runnable, total = (int(p) for p in parts[3].split("/"))
    mem = {}
    with open(os.path.join(proc, "meminfo")) as f:
        for line in f:
            key, _, rest = line.partition(":")
            fields = rest.split()
            if fields:
                mem[key] = int(fields[0])
    return {
        "HOSTNAME": host,
        "LOAD1": load1, "LOAD5": load5, "LOAD15": load15,
        "RUNNABLE": runnable, "PROCESSES": total,
        "MEMTOTAL": mem.get("MemTotal", 0),
        "MEMFREE": mem.get("MemFree", 0),
        # Kernels before 3.14 have no MemAvailable.
        "MEMAVAIL": mem.get("MemAvailable", mem.get("MemFree", 0)),
    }


def row_values(sample):
    return [(name, hubproto.attr_value(letter, length, sample[name]))
            for name, letter, length, _ in ATTRIBUTES]


def default_port():
    text = os.environ.get("YQZA_DCH_PORT", "").strip()
    return int(text) if text.isdigit() and 0 < int(text) < 65536 else 1919


def parse_args(argv):
    p = argparse.ArgumentParser(description="Sample data provider for the hub's local port.")
    p.add_argument("--host", default="127.0.0.1", help="hub address (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=None,
                   help="hub port (default YQZA_DCH_PORT, else 1919)")
    p.add_argument("--interval", type=float, default=5.0, help="seconds between rows (default 5)")
    p.add_argument("--count", type=int, default=0, help="stop after this many rows (default: until stopped)")
    p.add_argument("--source", default=None, help="source name (default: this host's name)")
    p.add_argument("--connect-wait", type=float, default=30.0,
                   help="seconds to wait for the hub to listen (default 30)")
    p.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for a reply (default 30)")
    p.add_argument("--proc", default="/proc", help=argparse.SUPPRESS)
    p.add_argument("--quiet", action="store_true", help="print nothing but errors")
    args = p.parse_args(argv)
    if args.port is None:
        args.port = default_port()
    if not 0 < args.port < 65536:
        p.error("--port must be 1 to 65535")
    if args.interval <= 0 or args.count < 0 or args.timeout <= 0 or args.connect_wait < 0:
        p.error("--interval and --timeout must be above 0, --count and --connect-wait not below 0")
    return args


class Stop:
    """Set by SIGTERM or SIGINT; the row loop waits on it between rows.

    A Python signal handler runs only at the interpreter's next check, so a
    signal that lands just before a blocking wait would not end that wait.
    The wake-up fd is written by the C-level handler itself, so the wait
    selects on it and never misses a stop."""

    def __init__(self):
        self.flag = False
        self._read, self._write = os.pipe()
        os.set_blocking(self._write, False)
        signal.set_wakeup_fd(self._write)
        for sig in (signal.SIGTERM, signal.SIGINT):
            signal.signal(sig, self._handler)

    def _handler(self, signum, frame):
        self.flag = True

    def wait(self, seconds):
        if not self.flag and select.select([self._read], [], [], seconds)[0]:
            os.read(self._read, 64)
            self.flag = True  # only the stop signals have handlers
        return self.flag

    def is_set(self):
        return self.flag


def run(args, stop, say):
    host = socket.gethostname().split(".")[0] or "localhost"
    source = args.source or host
    try:
        read_sample(args.proc, host)
    except (OSError, ValueError, IndexError) as e:
        print("sample_provider: cannot read %s: %s" % (args.proc, e), file=sys.stderr)
        return 1
    try:
        conn = hubproto.HubConnection(args.port, args.host, args.timeout, args.connect_wait)
    except OSError as e:
        print("sample_provider: cannot connect to the hub at %s:%d: %s" % (args.host, args.port, e),
              file=sys.stderr)
        return 1
    with conn:
        try:
            return provide(conn, args, stop, say, host, source)
        except (OSError, hubproto.ProtocolError) as e:
            print("sample_provider: %s" % e, file=sys.stderr)
            return 1


def provide(conn, args, stop, say, host, source):
    group = {"name": GROUP, "help": "Load averages and memory of this machine", "type": "P",
             "ttl": 60, "dptype": "APIS", "clear": "N", "attributes": ATTRIBUTES}
    status = conn.register(APPL, "Sample provider of system load", [group])
    if status not in (hubproto.STATUS_OK, hubproto.STATUS_ALREADY_REGISTERED):
        print("sample_provider: the hub refused to register %s (status %d)" % (APPL, status), file=sys.stderr)
        return 1
    say("registered %s with group %s (status %d)" % (APPL, GROUP, status))
    status, handle = conn.online(APPL, GROUP, source)
    if status != hubproto.STATUS_OK or handle == 0:
        print("sample_provider: the hub refused to bring %s online (status %d)" % (source, status),
              file=sys.stderr)
        return 1
    say("source %s online, handle %u" % (source, handle))

    rc = 0
    sent = 0
    # A lost connection ends the loop through the exception: the hub then
    # takes the source offline and drops the application by itself.
    while not stop.is_set():
        try:
            sample = read_sample(args.proc, host)
        except (OSError, ValueError, IndexError) as e:
            print("sample_provider: cannot read %s: %s" % (args.proc, e), file=sys.stderr)
            rc = 1
            break
        status = conn.data(handle, row_values(sample), hubproto.CONTROL_SINGLE_ROW)
        if status != hubproto.STATUS_OK:
            print("sample_provider: the hub refused row %d (status %d)" % (sent + 1, status), file=sys.stderr)
            rc = 1
            break
        sent += 1
        say("row %d: %s" % (sent, " ".join("%s=%s" % (n, sample[n]) for n, _, _, _ in ATTRIBUTES)))
        if args.count and sent >= args.count:
            break
        stop.wait(args.interval)

    off = conn.offline(handle)
    unreg = conn.unregister(APPL)
    say("source %s offline (status %d), %s unregistered (status %d); %d rows sent"
        % (source, off, APPL, unreg, sent))
    if off != hubproto.STATUS_OK or unreg != hubproto.STATUS_OK:
        print("sample_provider: the hub refused to take %s offline (status %d) or to unregister %s (status %d)"
              % (source, off, APPL, unreg), file=sys.stderr)
        rc = 1
    return rc


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    stop = Stop()

    def say(text):
        if not args.quiet:
            print(text, flush=True)

    return run(args, stop, say)


if __name__ == "__main__":
    sys.exit(main())
