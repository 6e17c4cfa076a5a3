#!/usr/bin/env python3
"""Writes the hub fuzzer's seed corpus: valid hub messages of every request
type, and sessions of several messages as a provider sends them in turn.
A handle of 0xFFFFFFFF stands for the handle of the session's last online
reply (the harness puts it in). Run it after changing a seed; the files are
checked in.

    make_corpus.py [folder]     (default: corpus/ beside this script)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import hubproto as hp  # noqa: E402

LAST = 0xFFFFFFFF

# Field codes hubproto leaves out (it speaks only the provider side).
APPL_KEY, TABLE_NAME = 33, 36
ACTION_TYPE, ACTION_UTF8, ACTION_NAME, ACTION_ID = 256, 257, 272, 288
ACTION_PARMS, ACTION_RESULT, ACTION_OWNER, TIME, OBJECT_PTR = 304, 320, 336, 352, 368


def req(rtype, *fields):
    return hp.request(rtype, fields)


def register(appl, groups, appl_help="Sample application"):
    fields = [(hp.APPL_NAME, appl), (hp.HELP_TEXT, appl_help)]
    for name, gtype, attrs, clear in groups:
        fields += [(hp.ATTR_GROUP, name), (hp.HELP_TEXT, "Group " + name), (hp.ATTRIBUTES_TYPE, gtype),
                   (hp.TTL, 60), (hp.DP_TYPE, "APIS"), (hp.CLEAR_VALUES, clear),
                   (hp.ATTR_REGISTER, hp.register_text(attrs))]
    return hp.request(hp.DP_REGISTER, fields)


def data(values, control=None, handle=LAST):
    fields = [(hp.HANDLE, handle)]
    if control is not None:
        fields.append((hp.CONTROL_FIELD, control))
    for name, raw in values:
        fields += [(hp.ATTR_NAME, name), (hp.ATTR_VALUE, raw)]
    return hp.request(hp.DP_DATA, fields)


def i32(v):
    return struct.pack("<i", v)


def i16(v):
    return struct.pack("<h", v)


PERIODIC = [("HOSTNAME", "D", 32, "Host name"), ("LOAD1", "G", 4, "Load"), ("COUNT", "C", 2, "Count"),
            ("STAMP", "T", 16, "Time"), ("AVG", "A", 4, "Average"), ("FLAG", "S", 2, "Switch")]
KEYED = [("@KEY", "D", 16, "Key"), ("$[NOTE", "D", 40, "Note"), ("VALUE", "A", 4, "Value")]

SEEDS = {
    "session_periodic": [
        register("SYSMON", [("LOADAVG", "P", PERIODIC, "N")]),
        req(hp.DP_ONLINE, (hp.APPL_NAME, "SYSMON"), (hp.ATTR_GROUP, "LOADAVG"), (hp.SOURCE_NAME, "HOSTA.SITE")),
        data([("HOSTNAME", b"hosta"), ("LOAD1", i32(52)), ("COUNT", i16(7)), ("AVG", i32(10))], 0x11),
        data([("AVG", i32(30))]),
        data([], 0x10),
        req(hp.DP_OFFLINE, (hp.HANDLE, LAST)),
        req(hp.DP_UNREGISTER, (hp.APPL_NAME, "SYSMON")),
    ],
    "session_keyed_with_waiter": [
        req(hp.DC_WAIT_ON_DATA, (hp.APPL_NAME, "keyapp"), (hp.ATTR_GROUP, "rows"), (hp.STATUS, 1)),
        register("KEYAPP", [("ROWS", "K", KEYED, "Y"), ("TOTALS", "N", KEYED, "N")]),
        req(hp.DP_ONLINE, (hp.APPL_NAME, "KEYAPP"), (hp.ATTR_GROUP, "ROWS"), (hp.SOURCE_NAME, "10.1.2.3"),
            (hp.HOST_ADDR, "ip:#10.1.2.3[1]"), (hp.HOST_INFO, "Linux~")),
        data([("KEY", b"alpha"), ("NOTE", "caf\u00e9".encode()), ("VALUE", i32(10))], 1),
        data([("KEY", b"beta"), ("VALUE", i32(20))], 0),
        data([("KEY", b"alpha")], 221),
        data([("KEY", b"beta")], 222),
        data([("KEY", b"gamma"), ("UNKNOWN", i32(1))]),
    ],
    "session_status_waiter": [
        req(0x2070, (hp.STATUS, 1)),
        register("MYAPP", [("G1", "P", [("@HOST", "D", 32, "Host"), ("LOAD", "A", 4, "Load")], "N"),
                           ("G2", "K", [("$ID", "S", 2, "Id")], "N")], "My app"),
        req(hp.DP_ONLINE, (hp.APPL_NAME, "MYAPP"), (hp.ATTR_GROUP, "G1")),
        req(hp.DP_ONLINE, (hp.APPL_NAME, "MYAPP"), (hp.ATTR_GROUP, "G9")),
        req(hp.DP_ONLINE, (hp.APPL_NAME, "NOAPP"), (hp.ATTR_GROUP, "G1")),
        req(hp.DP_UNREGISTER, (hp.APPL_NAME, "MYAPP")),
        req(0x2070, (hp.STATUS, 0)),
    ],
    "register_duplicate_group": [register("DUPAPP", [("G", "P", PERIODIC, "N"), ("G", "E", PERIODIC, "N")])],
    "register_bad_lengths": [register("LENAPP", [("G", "P", [("A", "G", 0, " "), ("B", "D", 99999, " ")], "N")])],
    "client_definitions": [
        req(hp.DC_GET_APPL),
        req(hp.DC_GET_APPL, (hp.APPL_NAME, "SYSMON")),
        req(hp.DC_GET_ATTR_INFO, (hp.APPL_NAME, "SYSMON")),
        req(hp.DC_GET_APPL_HELP, (hp.APPL_NAME, "SYSMON")),
    ],
    "client_wait_on_data": [
        req(hp.DC_WAIT_ON_DATA, (hp.APPL_NAME, "SYSMON"), (hp.ATTR_GROUP, "LOADAVG"), (hp.STATUS, 1)),
        req(hp.DC_WAIT_ON_DATA, (hp.APPL_NAME, "SYSMON"), (hp.ATTR_GROUP, "LOADAVG"), (hp.STATUS, 0)),
    ],
    "actions": [
        req(0x1040, (ACTION_TYPE, 1), (hp.SOURCE_NAME, "QAGENT")),
        req(0x1040, (ACTION_TYPE, 2), (hp.SOURCE_NAME, "HOSTA")),
        req(0x2080, (ACTION_TYPE, 2), (ACTION_OWNER, "admin"), (hp.SOURCE_NAME, "node"), (hp.SOURCE_NAME, "HOSTA"),
            (ACTION_NAME, "restart service"), (ACTION_ID, 42), (ACTION_UTF8, 1),
            (ACTION_PARMS, "x=1 PASSWORD=secret")),
        req(0x1050, (ACTION_ID, 42), (hp.STATUS, 0), (ACTION_RESULT, "done")),
        req(0x2090, (ACTION_ID, 42)),
    ],
    "demand_reports": [
        req(0x1080, (hp.CONTROL_FIELD, 1), (hp.APPL_NAME, "SYSMON"), (hp.ATTR_GROUP, "LOADAVG"),
            (hp.SOURCE_NAME, "HOSTA")),
        req(0x20A0, (ACTION_ID, 7), (OBJECT_PTR, i32(1)), (TIME, 1700000000), (APPL_KEY, "SYS"),
            (TABLE_NAME, "SYSLOADA06"), (hp.SOURCE_NAME, "HOSTA")),
        req(0x1070, (hp.HANDLE, 12345), (ACTION_ID, 7)),
        req(0x10A0, (hp.APPL_NAME, "SYSMON"), (hp.ATTR_GROUP, "LOADAVG"), (hp.SOURCE_NAME, "HOSTA")),
        req(0x10B0, (hp.SOURCE_NAME, "HOSTA")),
        req(0x204C, (hp.SOURCE_NAME, "")),
        req(0x10FF),
    ],
    "not_requests": [
        hp.message([(hp.APPL_NAME, "NOTYPE")]),
        req(0x1234, (hp.APPL_NAME, "X")),
        struct.pack("!I", 5000) + hp.field(hp.REQUEST_TYPE, hp.DP_DATA) + hp.field(hp.HANDLE, 1)[:-2],
    ],
}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(folder, exist_ok=True)
    for name, messages in SEEDS.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(b"".join(messages))
    print("%d seeds in %s" % (len(SEEDS), folder))


if __name__ == "__main__":
    main()
