"""Fixtures of the ygwrloff end-to-end tests: history records, meta-files and
attribute files, written the way their writers lay them out."""
import struct

# The full-run layout: one column of every type, a 16-byte WRITETIME and one
# column of a type the converter does not know. Record length 72.
FULL_COLUMNS = [
    ("A.NAME", "char", 0, 12),
    ("A.RAW", "byte", 12, 8),
    ("A.S", "short", 20, 2),
    ("A.US", "ushort", 22, 2),
    ("A.L", "long", 24, 4),
    ("A.UL", "ulong", 28, 4),
    ("A.I", "int", 32, 4),
    ("A.UI", "uint", 36, 4),
    ("A.F", "float", 40, 4),
    ("A.D", "double", 44, 8),
    ("WRITETIME", "char", 52, 16),
    ("A.X", "struct", 68, 4),
]
FULL_RECORD_LENGTH = 72

FULL_ROWS = [
    (b"alpha       ", b"ab  cd  ", -5, 65000, -70000, 4000000000, 123456, 7, 1.5, -2.25,
     b"1261216123456789", b"zzzz"),
    (b"beta\0\0\0\0\0\0\0\0", b"  xy    ", 32767, 0, 2147483647, 0, -1, 4294967295, -0.125,
     12345.678901234, b"1261217000000000", b"\0\0\0\0"),
    (b"gamma\t  \t   ", b"\0\0\0\0\0\0\0\0", -32768, 1, 0, 1, 0, 0, 3.0e10, 1e-7,
     b"1261218235959999", b"1234"),
]

# Attribute file with CRLF lines: A.NAME shows as "Name", A.L as "Grp.Count".
FULL_ATTRIBUTES = (
    "// attributes of table A\r\n"
    "tabl A\r\n"
    "entr ATTR\r\n"
    "name Name\r\n"
    "colu NAME\r\n"
    "entr ATTR\r\n"
    "name Grp.Count\r\n"
    "colu L\r\n"
)

SNAPSHOT_META = ("SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)"
                 "\tSNAPSHOT.XMLDATA(char,32,32000)")


def meta_line(columns, separator="\t"):
    return separator.join("%s(%s,%d,%d)" % c for c in columns)


def full_record(row):
    name, raw, s, us, l, ul, i, ui, f, d, writetime, x = row
    record = name + raw + struct.pack("<hHiIiIfd", s, us, l, ul, i, ui, f, d) + writetime + x
    assert len(record) == FULL_RECORD_LENGTH
    return record


def full_history():
    return b"".join(full_record(row) for row in FULL_ROWS)


def snapshot_record(user, writetime, xml):
    """One record of the snapshot table: 16 + 16 + 32000 bytes."""
    assert len(writetime) == 16 and len(xml) <= 32000
    return user.ljust(16, b"\0") + writetime + xml.ljust(32000, b" ")
