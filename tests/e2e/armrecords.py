"""Writes the files the transaction analyzer reads, as their writers do: ARM
data files of framed records, the analyzer's stored interval rows and its
state file. Times are integer nanoseconds since 1970 unless named otherwise.

An ARM record is "<BOR>" kind, then "^" and each field, then "</EOR>\\r\\n".
"""
import os
import struct
import time

GOOD, ABORTED, FAILED, UNKNOWN = 0, 1, 2, 3
# Flags of a start or report record: 1 traces every instance of the
# transaction, 2 only the failed ones.
INSTANCE_ALL = 1


def now_ns():
    return time.time_ns()


def record(kind, *fields):
    """The bytes of one record."""
    return ("<BOR>" + "^".join([kind] + [str(f) for f in fields]) + "</EOR>\r\n").encode()


class ArmFile:
    """One data file "ARM_<pid>_<second>.dat" in `folder`; every call
    appends one record, written and flushed at once."""

    def __init__(self, folder, pid=1, second=None):
        os.makedirs(folder, exist_ok=True)
        self.second = int(time.time()) if second is None else second
        self.path = os.path.join(folder, "ARM_%d_%d.dat" % (pid, self.second))

    def append(self, data):
        with open(self.path, "ab") as f:
            f.write(data)

    def size(self):
        return os.path.getsize(self.path)

    def start(self, handle, app, tran, at, flags=0, own=None, parent="", root=None,
              inst_root=0, group="", instance="", address="127.0.0.1", host="armhost"):
        own = own or "%032X" % handle
        self.append(record("start", handle, app, group, instance, address, host, tran, flags, "",
                           at // 10**9, at % 10**9, root or own, parent, own, inst_root))

    def stop(self, handle, status, at):
        self.append(record("stop", handle, status, at // 10**9, at % 10**9))

    def report(self, handle, app, tran, end, response_ns, status, flags=0, own=None,
               parent="", root=None, inst_root=0, address="127.0.0.1", host="armhost",
               metrics=(0, 0, 0, 0)):
        """A finished transaction in one record: it ended at `end` after
        `response_ns`; `metrics` are the response, delivery, DNS and connect
        times in ms."""
        own = own or "%032X" % handle
        self.append(record("report", handle, app, "", "", address, host, tran, flags, "",
                           end // 10**6, root or own, parent, own, inst_root, response_ns, status,
                           *metrics))


# --- stored interval rows ------------------------------------------------------

def period_of(second, length=60):
    return second - second % length


def odi_path(base, period, kind):
    """The stored rows of `kind` ("z6appot", ...) for the period starting at
    `period`, under the agent's base folder."""
    return os.path.join(base, "odi", "arm", "%d_1_%s.dat" % (period, kind))


def timestamp(second):
    """The tables' 16-character local time: years since 1900 in three
    digits, then MMDDHHMMSS and "000" ms."""
    t = time.localtime(second)
    return "%03d%02d%02d%02d%02d%02d000" % (t.tm_year - 1900, t.tm_mon, t.tm_mday, t.tm_hour,
                                           t.tm_min, t.tm_sec)


def appot_row(app, period, totreq, succreq=None, length=60, originnode=""):
    """One Z6APPOT interval row (332 bytes) of `totreq` good transactions."""
    succreq = totreq if succreq is None else succreq
    row = bytearray(332)

    def text(offset, width, value):
        row[offset:offset + width] = value.encode().ljust(width, b" ")[:width]
    text(0, 128, app)                     # applicatin
    text(130, 32, originnode)             # originnode
    text(162, 16, timestamp(period))      # timestamp
    # dintval pcfail pcslow pcgood pcavail oatime failreq totreq slowreq succreq
    struct.pack_into("<10i", row, 180, length, 0, 0, 100000, 100000, 10, 0, totreq, 0,
                     succreq)
    return bytes(row)


def write_state(base, entries, name="ARM"):
    """The analyzer's state file "<base>/<name>StateFile", key=value lines."""
    with open(os.path.join(base, name + "StateFile"), "w") as f:
        for key, value in entries:
            f.write("%s=%s\n" % (key, value))


def read_state(base, name="ARM"):
    with open(os.path.join(base, name + "StateFile")) as f:
        return dict(line.rstrip("\r\n").partition("=")[::2] for line in f if "=" in line)


def read_last_file(path):
    """[(path, offset)] of the analyzer's "ARMLastFile": 512-byte records,
    the path from byte 4 (261 bytes, NUL-ended), the offset's low and high
    halves at 268 and 276."""
    with open(path, "rb") as f:
        data = f.read()
    out = []
    for at in range(0, len(data) - len(data) % 512, 512):
        rec = data[at:at + 512]
        name = rec[4:265].split(b"\0", 1)[0].decode()
        low, = struct.unpack_from("<I", rec, 268)
        high, = struct.unpack_from("<I", rec, 276)
        out.append((name, (high << 32) | low))
    return out
