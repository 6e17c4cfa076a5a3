"""A peer of the data-collection hub's local port: a fake data provider.

Hub messages are a 4-byte total length (network byte order, counting
itself) followed by coded fields. One field is
    2 bytes  field code, unsigned, network byte order
    1 byte   type tag: b"I" int16/int32, b"T" text, b"B" raw bytes
             (in field 82 the attribute's type letter)
    4 bytes  value length, unsigned, network byte order
    n bytes  value: texts without terminator, integers little-endian
Python 3 standard library only.
"""
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import hubproto  # noqa: E402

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

INT16_FIELDS = {REQUEST_TYPE, CONTROL_FIELD, ACTION_TYPE, ACTION_UTF8}
INT32_FIELDS = {STATUS, TTL, HANDLE, ACTION_ID, TIME}
TEXT_FIELDS = {INFO_TEXT, APPL_NAME, APPL_KEY, SOURCE_NAME, ATTR_GROUP, TABLE_NAME, HOST_ADDR,
               HOST_INFO, ATTRIBUTES_TYPE, CLEAR_VALUES, ATTR_NAME, ATTR_REGISTER, HELP_TEXT,
               ACTION_NAME, ACTION_PARMS, ACTION_RESULT, ACTION_OWNER, DP_TYPE, APPL_NAME_LIST}


def field(code, value, tag=None):
    """One coded field. Integers of the int16/int32 fields are coded in their
    width; other ints as int32; str as text; bytes as given."""
    if isinstance(value, int):
        if code in INT16_FIELDS:
            raw = struct.pack("<h", value)
        elif code == HANDLE:
            raw = struct.pack("<I", value & 0xFFFFFFFF)
        else:
            raw = struct.pack("<i", value)
        tag = tag or b"I"
    elif isinstance(value, str):
        raw = value.encode("utf-8")
        tag = tag or (b"T" if code in TEXT_FIELDS else b"B")
    else:
        raw = bytes(value)
        tag = tag or (b"T" if code in TEXT_FIELDS else b"B")
    return struct.pack("!H", code) + tag + struct.pack("!I", len(raw)) + raw


def message(request_type, fields=()):
    """A request: field 16 first, then `fields`, a list of (code, value)."""
    body = field(REQUEST_TYPE, request_type)
    for code, value in fields:
        body += field(code, value)
    return struct.pack("!I", len(body) + 4) + body


# The envelope reader is shared with the tools' protocol module.
parse = hubproto.parse
int_value = hubproto.int_value
first = hubproto.first


class HubPeer:
    """A provider's TCP connection to the hub. Every request waits for its
    reply at most `timeout` seconds."""

    def __init__(self, port, host="127.0.0.1", timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError("hub closed the connection")
            data += chunk
        return data

    def read_message(self):
        head = self._read_exact(4)
        total, = struct.unpack("!I", head)
        if total < 4:
            raise ValueError("bad message length %d" % total)
        return parse(head + self._read_exact(total - 4))

    def request(self, request_type, fields=()):
        """Sends one request and returns the reply's fields."""
        self.sock.sendall(message(request_type, fields))
        return self.read_message()

    @staticmethod
    def status(reply):
        raw = first(reply, STATUS)
        if raw is None:
            raise ValueError("reply without status: %r" % reply)
        return int_value(raw)

    def register(self, appl, help_text, groups):
        """groups: dicts with name, help, type, ttl, dptype, clear, register."""
        fields = [(APPL_NAME, appl), (HELP_TEXT, help_text)]
        for g in groups:
            fields += [(ATTR_GROUP, g["name"]), (HELP_TEXT, g.get("help", " ")),
                       (ATTRIBUTES_TYPE, g.get("type", "P")), (TTL, g.get("ttl", 60)),
                       (DP_TYPE, g.get("dptype", "APIS")), (CLEAR_VALUES, g.get("clear", "N")),
                       (ATTR_REGISTER, g["register"])]
        return self.status(self.request(DP_REGISTER, fields))

    def online(self, appl, group, source=None, host_addr=None, host_info=None):
        """(status, handle); the handle is 0 unless the status is 0."""
        fields = [(APPL_NAME, appl), (ATTR_GROUP, group)]
        if source is not None:
            fields.append((SOURCE_NAME, source))
        if host_addr is not None:
            fields.append((HOST_ADDR, host_addr))
        if host_info is not None:
            fields.append((HOST_INFO, host_info))
        reply = self.request(DP_ONLINE, fields)
        handle = first(reply, HANDLE)
        return self.status(reply), (struct.unpack("<I", handle)[0] if handle else 0)

    def data(self, handle, values, control=None):
        """values: list of (attribute name, value); ints are coded as int32
        unless given as bytes."""
        fields = [(HANDLE, handle)]
        if control is not None:
            fields.append((CONTROL_FIELD, control))
        for name, value in values:
            fields += [(ATTR_NAME, name), (ATTR_VALUE, value)]
        return self.status(self.request(DP_DATA, fields))

    def offline(self, handle):
        return self.status(self.request(DP_OFFLINE, [(HANDLE, handle)]))

    def unregister(self, appl):
        return self.status(self.request(DP_UNREGISTER, [(APPL_NAME, appl)]))


def register_text(definitions):
    """An attribute register text from (name, type, length, help) tuples."""
    return "".join("%s,%s,%d, , ,%s;" % (n, t, l, h or " ") for n, t, l, h in definitions)
