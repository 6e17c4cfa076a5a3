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
import contextlib
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import hubproto  # noqa: E402

# Field codes, request types, the field coder and the envelope reader are
# the tools' protocol module's.
from hubproto import *  # noqa: E402,F401,F403
from hubproto import field, parse, int_value, first  # noqa: E402,F401


def message(request_type, fields=()):
    """A request: field 16 first, then `fields`, a list of (code, value)."""
    return hubproto.request(request_type, fields)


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


@contextlib.contextmanager
def socket_timeout(sock, seconds):
    """Reads and writes on `sock` wait at most `seconds` within the block;
    the socket's own time-out is back after it."""
    old = sock.gettimeout()
    sock.settimeout(seconds)
    try:
        yield
    finally:
        sock.settimeout(old)


# --- take-action, provider side ---------------------------------------------

ACTION_MESSAGE = 0x1060

# The hub's own action reporting: the group "ACTION" of the application
# "QAGENT", reported once a source of its "DPLOG" group is online.
QAGENT_ACTION_ATTRS = [
    ("Action_Type", "D", 16, "Type"), ("Action_Owner", "D", 64, "Owner"),
    ("Action_Node", "D", 32, "Node"), ("Action_Name", "D", 256, "Name"),
    ("Action_Parms", "D", 1024, "Parms"), ("Action_Status", "D", 32, "Status"),
    ("Action_Result", "D", 256, "Result"), ("Action_ID", "C", 4, "ID"),
    ("Action_Time", "D", 16, "Time")]


def register_qagent(peer, appl="QAGENT"):
    """Registers the application with its "DPLOG" and "ACTION" groups, as the
    provider that carries the hub's action reporting would; the status."""
    return peer.register(appl, "Agent actions", [
        {"name": "DPLOG", "help": "Log", "type": "P", "ttl": 60,
         "register": register_text([("Msg", "D", 64, "Message")])},
        {"name": "ACTION", "help": "Actions", "type": "E", "ttl": 60, "clear": "Y",
         "register": register_text(QAGENT_ACTION_ATTRS)}])


def wait_for_action(peer, source, action_type=1):
    """dp_waitForAction on the peer's connection; the hub's status. The
    actions then arrive on that connection (read_action)."""
    return HubPeer.status(peer.request(DP_WAIT_FOR_ACTION, [(ACTION_TYPE, action_type),
                                                            (SOURCE_NAME, source)]))


def read_action(peer, timeout=10):
    """The next action message on the peer's connection as a dict (type,
    owner, node, name, id, utf8: ints or bytes; parms None when the message
    has none). Fails with socket.timeout after `timeout` seconds; a message
    of another kind fails with ValueError."""
    with socket_timeout(peer.sock, timeout):
        fields = peer.read_message()
    request_type = first(fields, REQUEST_TYPE)
    if request_type is None or int_value(request_type) != ACTION_MESSAGE:
        raise ValueError("not an action message: %r" % (fields,))
    return {
        "type": int_value(first(fields, ACTION_TYPE)),
        "owner": first(fields, ACTION_OWNER),
        "node": first(fields, SOURCE_NAME),
        "name": first(fields, ACTION_NAME),
        "id": int_value(first(fields, ACTION_ID)),
        "utf8": int_value(first(fields, ACTION_UTF8)),
        "parms": first(fields, ACTION_PARMS),
        "codes": [code for code, _, _ in fields],
    }


def provide_action_results(peer, action_id, status, result=None):
    """dp_provideActionResults; the hub's status."""
    fields = [(ACTION_ID, action_id), (STATUS, status)]
    if result is not None:
        fields.append((ACTION_RESULT, result))
    return HubPeer.status(peer.request(DP_PROVIDE_ACTION_RESULTS, fields))


# --- raw transport, for tests of the hub's port -----------------------------

def message_without_request_type(appl="BADMSG"):
    """A well-formed envelope whose first field is not field 16."""
    return hubproto.message([(APPL_NAME, appl)])


def reply_within(peer, timeout):
    """The next message on the peer's connection as parsed fields, or None
    when nothing came within `timeout` seconds. A connection the hub closed
    fails with ConnectionError."""
    try:
        with socket_timeout(peer.sock, timeout):
            return peer.read_message()
    except socket.timeout:
        return None


def closed_by_hub(sock, timeout):
    """True when the hub closes (or resets) the connection within `timeout`
    seconds without sending anything; False when it stays open; bytes that
    arrive instead fail with AssertionError."""
    try:
        with socket_timeout(sock, timeout):
            data = sock.recv(4096)
    except socket.timeout:
        return False
    except ConnectionResetError:
        return True
    if data:
        raise AssertionError("hub sent %r instead of closing" % data)
    return True


# --- demand reports and prior data, provider side ---------------------------

DP_REDRIVE_REPORT_REQUEST = 0x1070
DP_SET_DEMAND_REPORT_OPTION = 0x1080
DP_DEMAND_REPORT_RESULTS = 0x1090
DP_CLEAR_PRIOR_DATA = 0x10A0


def set_demand_report_option(peer, appl, group, source, option=1, timeout=40):
    """dp_setDemandReportOption; (results, status): the hub's status reply
    and its results message as a dict (time, status, appl, group, source),
    whichever order they come in. The results may come only once the agent
    has the source's entry, so both are awaited up to `timeout` seconds."""
    peer.sock.sendall(message(DP_SET_DEMAND_REPORT_OPTION, [
        (CONTROL_FIELD, option), (APPL_NAME, appl), (ATTR_GROUP, group), (SOURCE_NAME, source)]))
    results = status = None
    with socket_timeout(peer.sock, timeout):
        while results is None or status is None:
            fields = peer.read_message()
            request_type = first(fields, REQUEST_TYPE)
            if request_type is None:
                status = HubPeer.status(fields)
                if status != 0:
                    return results, status  # refused: no results message follows
            elif int_value(request_type) == DP_DEMAND_REPORT_RESULTS:
                results = {
                    "time": int_value(first(fields, TIME)),
                    "status": int_value(first(fields, STATUS)),
                    "appl": first(fields, APPL_NAME),
                    "group": first(fields, ATTR_GROUP),
                    "source": first(fields, SOURCE_NAME),
                }
            else:
                raise ValueError("unexpected message: %r" % (fields,))
    return results, status


def redrive_report_request(peer, handle, action_id):
    """dp_redriveReportRequest for the report take-action `action_id` of the
    group `handle`; the hub's status."""
    return HubPeer.status(peer.request(DP_REDRIVE_REPORT_REQUEST,
                                       [(HANDLE, handle), (ACTION_ID, action_id)]))


def clear_prior_data(peer, appl, group, source):
    """dp_clearPriorData; the hub's status."""
    return HubPeer.status(peer.request(DP_CLEAR_PRIOR_DATA, [
        (APPL_NAME, appl), (ATTR_GROUP, group), (SOURCE_NAME, source)]))
