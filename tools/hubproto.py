"""The data-collection hub's wire protocol, for data providers and tests.

A hub message is a 4-byte total length (unsigned, network byte order,
counting itself) followed by coded fields without padding. One field is

    2 bytes  field code, unsigned, network byte order
    1 byte   type tag: b"I" int16/int32, b"T" text, b"B" raw bytes
             (in field 82 the attribute's type letter)
    4 bytes  value length in bytes, unsigned, network byte order
    n bytes  the value: texts without terminator, integers little-endian

A request begins with field 16 (the request type); a status reply with
field 17. Over TCP a peer sends one message and waits for its reply before
it sends the next on the same connection.

Python 3 standard library only.
"""
import os
import random
import socket
import struct
import time

# Field codes.
REQUEST_TYPE = 16
STATUS = 17
INFO_TEXT = 18
APPL_NAME = 32
APPL_KEY = 33
SOURCE_NAME = 34
ATTR_GROUP = 35
TABLE_NAME = 36
HOST_ADDR = 40
HOST_INFO = 41
ATTRIBUTES_TYPE = 48
CLEAR_VALUES = 52
TTL = 64
ATTR_NAME = 80
ATTR_VALUE = 81
VALUE = 82
ATTR_REGISTER = 96
CONTROL_FIELD = 112
HANDLE = 128
HELP_TEXT = 144
ACTION_TYPE = 256
ACTION_UTF8 = 257
ACTION_NAME = 272
ACTION_ID = 288
ACTION_PARMS = 304
ACTION_RESULT = 320
ACTION_OWNER = 336
TIME = 352
OBJECT_PTR = 368
DP_TYPE = 384
APPL_NAME_LIST = 400

# Request types.
DP_REGISTER = 0x1010
DP_ONLINE = 0x1015
DP_UNREGISTER = 0x1020
DP_OFFLINE = 0x1025
DP_DATA = 0x1030
DP_WAIT_FOR_ACTION = 0x1040
DP_PROVIDE_ACTION_RESULTS = 0x1050
DC_GET_APPL = 0x2040
DC_GET_APPL_HELP = 0x2044
DC_GET_ATTR_INFO = 0x2050
DC_WAIT_ON_DATA = 0x2060

# Status values.
STATUS_OK = 0
STATUS_REFUSED = -1
STATUS_ALREADY_REGISTERED = 1
STATUS_RESEND = 7
# dp_data: the keyed group keeps its limit of rows for a data client that
# does not wait yet; the row was not stored.
STATUS_ROWS_KEPT_FULL = 10

# Control field of provider data: a single row, not part of a set.
CONTROL_SINGLE_ROW = 0x11

HEADER = 7
INT16_FIELDS = frozenset({REQUEST_TYPE, CONTROL_FIELD, ACTION_TYPE, ACTION_UTF8})
TEXT_FIELDS = frozenset({INFO_TEXT, APPL_NAME, APPL_KEY, SOURCE_NAME, ATTR_GROUP, TABLE_NAME,
                         HOST_ADDR, HOST_INFO, ATTRIBUTES_TYPE, CLEAR_VALUES, ATTR_NAME,
                         ATTR_REGISTER, HELP_TEXT, ACTION_NAME, ACTION_PARMS, ACTION_RESULT,
                         ACTION_OWNER, DP_TYPE, APPL_NAME_LIST})
# Integer attribute types; their values are int16 or int32 by length.
INTEGER_TYPES = frozenset("ACGS")


def localhost_resolves():
    """Whether "localhost" resolves here (a machine without /etc/hosts may
    not know it); tests that need it skip without it."""
    try:
        socket.getaddrinfo("localhost", None, socket.AF_INET)
        return True
    except OSError:
        return False


def free_block(count, below=32768):
    """The first port of `count` consecutive loopback ports, all free for
    both TCP and UDP right now and all below `below` (Linux hands out
    ephemeral ports from 32768 up)."""
    import random
    for _ in range(200):
        base = random.randrange(10000, below - count)
        held = []
        try:
            for port in range(base, base + count):
                for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                    s = socket.socket(socket.AF_INET, kind)
                    held.append(s)
                    s.bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no block of %d free ports" % count)


def free_port():
    """A loopback port free for both TCP and UDP right now. Nothing holds
    it: prefer reserved_port() for a program started later."""
    port, holder = reserved_port()
    holder.close()
    return port


def _ephemeral_floor():
    """The lowest port the system hands to bind(0) and outgoing connections."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def reserved_port():
    """(port, holder): a loopback port free for both TCP and UDP (the hub
    listens on both at its port), kept bound by `holder`, a TCP socket with
    SO_REUSEADDR that never listens. A program that binds the port with
    SO_REUSEADDR itself can still listen on it, while no other bind takes its
    TCP side in the meantime. The port lies below the range the system hands
    out to bind(0), so that no socket of another test takes its UDP side
    either while the program starts. Close `holder` once the program has
    ended."""
    floor = _ephemeral_floor()
    low = 20000 if floor > 21000 else 1024
    for _ in range(200):
        port = random.randrange(low, floor) if floor > low else 0
        # Plain binds first: they fail while any socket holds the port. They
        # are let go before the holder binds with SO_REUSEADDR.
        probes = [socket.socket(socket.AF_INET, kind) for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM)]
        try:
            for probe in probes:
                probe.bind(("127.0.0.1", port))
                port = probe.getsockname()[1]
        except OSError:
            continue
        finally:
            for probe in probes:
                probe.close()
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            holder.bind(("127.0.0.1", port))
            return port, holder
        except OSError:
            holder.close()
    raise RuntimeError("no free port")


def tcp_listening(port):
    """Whether a TCP socket of this network namespace listens on `port`
    (IPv4 or IPv6), read from /proc/net/tcp and tcp6. Unlike a connection,
    the look leaves the program nothing to do: a probe connection is
    accepted, checked and closed on the program's threads some time after
    the prober has gone on (under a tracer that counts calls, say)."""
    wanted = "%04X" % port
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f, None)  # heading
                for line in f:
                    fields = line.split()
                    # local address "<hex address>:<hex port>", state 0A: LISTEN
                    if len(fields) > 3 and fields[1].rsplit(":", 1)[-1] == wanted and fields[3] == "0A":
                        return True
        except FileNotFoundError:
            continue
    return False


class ProtocolError(Exception):
    """A reply the peer cannot use, or a connection the hub closed."""


def field(code, value, tag=None):
    """One coded field. An int is coded in its field's width (int16 for the
    request type, the control field and the action type fields, 32 bits
    otherwise; the handle is unsigned); a str is UTF-8; bytes go as they
    are. Without `tag`, text fields are tagged T and other values B."""
    if isinstance(value, int):
        if code in INT16_FIELDS:
            raw = struct.pack("<h", value)
        elif code == HANDLE:
            raw = struct.pack("<I", value & 0xFFFFFFFF)
        else:
            raw = struct.pack("<i", value)
        tag = tag or b"I"
    else:
        raw = value.encode("utf-8") if isinstance(value, str) else bytes(value)
        tag = tag or (b"T" if code in TEXT_FIELDS else b"B")
    return struct.pack("!HcI", code, tag, len(raw)) + raw


def message(fields):
    """A whole message from (code, value) pairs, the envelope included."""
    body = b"".join(field(code, value) for code, value in fields)
    return struct.pack("!I", len(body) + 4) + body


def request(request_type, fields=()):
    """A request: field 16 with the type, then `fields`."""
    return message([(REQUEST_TYPE, request_type), *fields])


def parse(data):
    """The fields of one message as (code, tag, value) triples, read within
    the received bytes and the announced length, whichever is shorter. A
    field that would overrun ends the list, as it does for the hub."""
    if len(data) < 4:
        return []
    end = min(struct.unpack("!I", data[:4])[0], len(data))
    fields, at = [], 4
    while at + HEADER <= end:
        code, tag, length = struct.unpack("!HcI", data[at:at + HEADER])
        if length > end - at - HEADER:
            break
        fields.append((code, tag, data[at + HEADER:at + HEADER + length]))
        at += HEADER + length
    return fields


def int_value(raw):
    """A little-endian int16 or int32 value."""
    if len(raw) == 2:
        return struct.unpack("<h", raw)[0]
    if len(raw) == 4:
        return struct.unpack("<i", raw)[0]
    raise ProtocolError("not an integer value: %r" % raw)


def first(fields, code):
    """The value of the first field with `code`, or None."""
    for c, _, value in fields:
        if c == code:
            return value
    return None


def attr_value(type_letter, length, value):
    """The field-81 value of one attribute: integers of the attribute's
    registered width (2 or 4 bytes, clamped to its range), texts cut to its
    length in UTF-8 bytes."""
    if type_letter in INTEGER_TYPES:
        if length == 2:
            return struct.pack("<h", max(-0x8000, min(0x7FFF, int(value))))
        return struct.pack("<i", max(-0x80000000, min(0x7FFFFFFF, int(value))))
    raw = str(value).encode("utf-8")[:length]
    # Never leave half a character at the cut.
    return raw.decode("utf-8", "ignore").encode("utf-8")


def register_text(attributes):
    """The attribute register text of one group from (name, type letter,
    length, help) tuples: six fields a definition, blanks for the enumeration
    and format texts. Help texts must not hold ";" (it ends a definition)."""
    parts = []
    for name, type_letter, length, help_text in attributes:
        for text in (name, type_letter):
            if not text or "," in text or ";" in text:
                raise ValueError("bad attribute name or type %r" % text)
        if ";" in (help_text or ""):
            raise ValueError("help text of %s holds ';'" % name)
        parts.append("%s,%s,%d, , ,%s;" % (name, type_letter, length, help_text or " "))
    return "".join(parts)


def decode_record(data, attributes):
    """A provider data record (the hub's answer to a data waiter) as
    (source name, control field, {attribute name: value}); `attributes` are
    the group's (name, type letter, length, help) tuples in register order."""
    fields = parse(data)
    if len(fields) < 2 or fields[0][0] != SOURCE_NAME or fields[1][0] != CONTROL_FIELD:
        raise ProtocolError("not a provider data record")
    values = {}
    for (name, letter, _, _), (code, _, raw) in zip(attributes, fields[2:]):
        if code != VALUE:
            raise ProtocolError("field %d in place of a value" % code)
        if letter in INTEGER_TYPES and len(raw) in (2, 4):
            values[name] = int_value(raw)
        else:
            values[name] = raw.decode("utf-8", "replace").rstrip(" \0")
    return fields[0][2].decode("utf-8", "replace"), int_value(fields[1][2]), values


class HubConnection:
    """A provider's TCP connection to the hub. Each request waits at most
    `timeout` seconds for its reply; a reply of status 7 (the hub did not
    receive the whole message) makes the request go again, a few times."""

    RESENDS = 3

    def __init__(self, port, host="127.0.0.1", timeout=30.0, connect_wait=0.0):
        """Connects, retrying for up to `connect_wait` seconds while the hub
        is not listening yet."""
        deadline = time.monotonic() + connect_wait
        while True:
            try:
                self.sock = socket.create_connection((host, port), timeout=timeout)
                break
            except (ConnectionRefusedError, socket.timeout):
                if time.monotonic() >= deadline:
                    raise
                time.sleep(0.2)
        self.sock.settimeout(timeout)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ProtocolError("the hub closed the connection")
            data += chunk
        return bytes(data)

    def read_message(self):
        """One whole message (with its envelope)."""
        head = self._read_exact(4)
        total, = struct.unpack("!I", head)
        if total < 4:
            raise ProtocolError("reply with length %d" % total)
        return head + self._read_exact(total - 4)

    def request(self, request_type, fields=()):
        """Sends a request and returns the fields of its status reply."""
        data = request(request_type, fields)
        for _ in range(self.RESENDS + 1):
            self.sock.sendall(data)
            reply = parse(self.read_message())
            if not reply or reply[0][0] != STATUS:
                raise ProtocolError("reply without status to request 0x%x" % request_type)
            if int_value(reply[0][2]) != STATUS_RESEND:
                return reply
        return reply

    def status_of(self, request_type, fields=()):
        return int_value(self.request(request_type, fields)[0][2])

    def register(self, appl, appl_help, groups):
        """Registers an application. `groups`: dicts with name, help, type
        (P, E, S, K or N), ttl, dptype, clear ("Y" or "N") and attributes
        ((name, type letter, length, help) tuples). Returns the status."""
        fields = [(APPL_NAME, appl), (HELP_TEXT, appl_help)]
        for g in groups:
            fields += [(ATTR_GROUP, g["name"]), (HELP_TEXT, g.get("help", "")),
                       (ATTRIBUTES_TYPE, g.get("type", "P")), (TTL, g.get("ttl", 0)),
                       (DP_TYPE, g.get("dptype", "APIS")), (CLEAR_VALUES, g.get("clear", "N")),
                       (ATTR_REGISTER, register_text(g["attributes"]))]
        return self.status_of(DP_REGISTER, fields)

    def online(self, appl, group, source=None, host_addr=None, host_info=None):
        """(status, handle); the handle is 0 unless the status is 0."""
        fields = [(APPL_NAME, appl), (ATTR_GROUP, group)]
        for code, value in ((SOURCE_NAME, source), (HOST_ADDR, host_addr), (HOST_INFO, host_info)):
            if value is not None:
                fields.append((code, value))
        reply = self.request(DP_ONLINE, fields)
        status = int_value(reply[0][2])
        handle = first(reply, HANDLE)
        return status, (struct.unpack("<I", handle)[0] if status == 0 and handle and len(handle) == 4 else 0)

    def data(self, handle, values, control=None):
        """Sends one row: `values` are (attribute name, field-81 value)
        pairs. Returns the status."""
        fields = [(HANDLE, handle)]
        if control is not None:
            fields.append((CONTROL_FIELD, control))
        for name, value in values:
            fields += [(ATTR_NAME, name), (ATTR_VALUE, value)]
        return self.status_of(DP_DATA, fields)

    def offline(self, handle):
        return self.status_of(DP_OFFLINE, [(HANDLE, handle)])

    def unregister(self, appl):
        return self.status_of(DP_UNREGISTER, [(APPL_NAME, appl)])


# --- the agent framework's console ------------------------------------------

# Setting that names the console's token file; unset or empty: console.token
# in the agent's work folder.
CONSOLE_TOKEN_SETTING = "YGW_CONSOLE_TOKEN_FILE"


def console_token_file(env, work_folder):
    """The token file an agent started with settings `env` and work folder
    `work_folder` writes when its console starts."""
    return env.get(CONSOLE_TOKEN_SETTING) or os.path.join(work_folder, "console.token")


def console_authorise(stream, token_file, token=None):
    """Sends the console's first line, AUTH with the token read from
    `token_file` (or `token` itself when given), on the text stream of a new
    console connection. Raises ProtocolError unless the console answers OK."""
    if token is None:
        with open(token_file, encoding="ascii") as f:
            token = f.read().strip()
    stream.write("AUTH %s\n" % token)
    stream.flush()
    answer = stream.readline().rstrip("\n")
    if answer != "OK":
        raise ProtocolError("console refused the AUTH line: %r" % answer)
