#!/usr/bin/env python3
"""The sample provider against a scripted hub: what it sends on the wire,
and how it ends (a row count, SIGTERM, a refusal, an absent hub)."""
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import hubproto as hp  # noqa: E402

PROVIDER = os.path.join(HERE, "sample_provider.py")


class ScriptedHub:
    """Accepts one provider connection and answers each request with the
    status that `answer(request type, fields, count)` returns (online replies
    also carry the handle). Requests are kept as (type, fields)."""

    HANDLE = 0x5F3A0001

    def __init__(self, answer=None):
        self.answer = answer or (lambda rtype, fields, n: 0)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(20)
        self.port = self.listener.getsockname()[1]
        self.requests = []
        self.first_data = threading.Event()
        self.closed = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            self.closed.set()
            return
        finally:
            self.listener.close()
        conn.settimeout(20)
        with conn:
            try:
                while True:
                    head = self._exact(conn, 4)
                    if head is None:
                        break
                    total, = struct.unpack("!I", head)
                    data = head + self._exact(conn, total - 4)
                    fields = hp.parse(data)
                    rtype = hp.int_value(fields[0][2]) & 0xFFFF
                    self.requests.append((rtype, fields))
                    status = self.answer(rtype, fields, len(self.requests))
                    reply = [(hp.STATUS, status)]
                    if rtype == hp.DP_ONLINE and status == 0:
                        reply.append((hp.HANDLE, self.HANDLE))
                    conn.sendall(hp.message(reply))
                    if rtype == hp.DP_DATA:
                        self.first_data.set()
            except (OSError, TypeError):
                pass
        self.closed.set()

    @staticmethod
    def _exact(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def types(self):
        return [t for t, _ in self.requests]

    def close(self):
        self.listener.close()


def fake_proc(folder, loadavg="0.52 1.25 2.00 3/417 9999", memfree=123456):
    with open(os.path.join(folder, "loadavg"), "w") as f:
        f.write(loadavg + "\n")
    with open(os.path.join(folder, "meminfo"), "w") as f:
        f.write("MemTotal:       16000000 kB\nMemFree:        %d kB\nMemAvailable:   9000000 kB\n" % memfree)


class ProviderRun:
    def __init__(self, port, proc, *extra):
        env = {k: v for k, v in os.environ.items() if k != "YQZA_DCH_PORT"}
        env["YQZA_DCH_PORT"] = str(port)
        self.proc = subprocess.Popen([sys.executable, PROVIDER, "--proc", proc, "--source", "TESTHOST",
                                      "--connect-wait", "0", "--timeout", "10", *extra],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def finish(self, timeout=20):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError("the provider did not end; stderr: %s" % err.decode())
        return self.proc.returncode, out.decode(), err.decode()


def values_of(fields, code):
    return [v for c, _, v in fields if c == code]


class SampleProviderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        fake_proc(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_registers_brings_online_sends_rows_then_goes_offline(self):
        hub = ScriptedHub()
        rc, out, err = ProviderRun(hub.port, self.tmp.name, "--count", "2", "--interval", "0.05").finish()
        hub.thread.join(10)
        self.assertEqual(rc, 0, err)
        self.assertEqual(hub.types(), [hp.DP_REGISTER, hp.DP_ONLINE, hp.DP_DATA, hp.DP_DATA,
                                       hp.DP_OFFLINE, hp.DP_UNREGISTER])

        # Registration: the fields in the order the hub reads them.
        reg = hub.requests[0][1]
        self.assertEqual([c for c, _, _ in reg],
                         [hp.REQUEST_TYPE, hp.APPL_NAME, hp.HELP_TEXT, hp.ATTR_GROUP, hp.HELP_TEXT,
                          hp.ATTRIBUTES_TYPE, hp.TTL, hp.DP_TYPE, hp.CLEAR_VALUES, hp.ATTR_REGISTER])
        self.assertEqual(reg[1][2], b"SYSMON")
        self.assertEqual(reg[3][2], b"LOADAVG")
        self.assertEqual(reg[5][2], b"P")
        self.assertEqual(len(reg[6][2]), 4)
        # Every definition has six non-empty fields; names fit the hub's limit.
        definitions = [d for d in reg[9][2].decode().split(";") if d]
        self.assertEqual(len(definitions), 9)
        for d in definitions:
            parts = d.split(",", 5)
            self.assertEqual(len(parts), 6, d)
            self.assertTrue(all(parts), d)
            self.assertLessEqual(len(parts[0]), 201)
            self.assertNotIn(":", parts[5])

        online = hub.requests[1][1]
        self.assertEqual(values_of(online, hp.APPL_NAME), [b"SYSMON"])
        self.assertEqual(values_of(online, hp.ATTR_GROUP), [b"LOADAVG"])
        self.assertEqual(values_of(online, hp.SOURCE_NAME), [b"TESTHOST"])

        # A row: the handle from the online reply, the single-row control
        # field, then name and value pairs with integers of their width.
        data = hub.requests[2][1]
        self.assertEqual(struct.unpack("<I", data[1][2])[0], ScriptedHub.HANDLE)
        self.assertEqual((data[2][0], hp.int_value(data[2][2])), (hp.CONTROL_FIELD, 0x11))
        pairs = data[3:]
        self.assertEqual([c for c, _, _ in pairs], [hp.ATTR_NAME, hp.ATTR_VALUE] * 9)
        row = {pairs[i][2].decode(): pairs[i + 1][2] for i in range(0, len(pairs), 2)}
        self.assertEqual(row["HOSTNAME"].decode(), socket.gethostname().split(".")[0][:32])
        expected = {"LOAD1": 52, "LOAD5": 125, "LOAD15": 200, "RUNNABLE": 3, "PROCESSES": 417,
                    "MEMTOTAL": 16000000, "MEMFREE": 123456, "MEMAVAIL": 9000000}
        for name, value in expected.items():
            self.assertEqual(len(row[name]), 4, name)
            self.assertEqual(hp.int_value(row[name]), value, name)

        offline = hub.requests[4][1]
        self.assertEqual(struct.unpack("<I", offline[1][2])[0], ScriptedHub.HANDLE)
        self.assertEqual(values_of(hub.requests[5][1], hp.APPL_NAME), [b"SYSMON"])
        self.assertIn("2 rows sent", out)

    def test_sigterm_takes_the_source_offline_and_ends_cleanly(self):
        hub = ScriptedHub()
        run = ProviderRun(hub.port, self.tmp.name, "--interval", "30")
        self.assertTrue(hub.first_data.wait(20), "no row arrived")
        run.proc.send_signal(signal.SIGTERM)
        rc, _, err = run.finish()
        hub.thread.join(10)
        self.assertEqual(rc, 0, err)
        self.assertEqual(hub.types()[-2:], [hp.DP_OFFLINE, hp.DP_UNREGISTER])
        self.assertEqual(hub.types().count(hp.DP_DATA), 1)

    def test_a_resend_status_sends_the_same_request_again(self):
        hub = ScriptedHub(lambda rtype, fields, n: hp.STATUS_RESEND if n == 3 else 0)
        rc, _, err = ProviderRun(hub.port, self.tmp.name, "--count", "1", "--interval", "0.05").finish()
        hub.thread.join(10)
        self.assertEqual(rc, 0, err)
        self.assertEqual(hub.types(), [hp.DP_REGISTER, hp.DP_ONLINE, hp.DP_DATA, hp.DP_DATA,
                                       hp.DP_OFFLINE, hp.DP_UNREGISTER])
        self.assertEqual(hub.requests[2][1], hub.requests[3][1])

    def test_refusals_end_with_an_error_and_say_why(self):
        cases = [
            ("registration", lambda t, f, n: -1 if t == hp.DP_REGISTER else 0, [hp.DP_REGISTER],
             "refused to register"),
            ("online", lambda t, f, n: 4 if t == hp.DP_ONLINE else 0, [hp.DP_REGISTER, hp.DP_ONLINE],
             "refused to bring"),
            # A refused row still leaves the hub clean.
            ("row", lambda t, f, n: 2 if t == hp.DP_DATA else 0,
             [hp.DP_REGISTER, hp.DP_ONLINE, hp.DP_DATA, hp.DP_OFFLINE, hp.DP_UNREGISTER], "refused row 1"),
        ]
        for name, answer, types, message in cases:
            with self.subTest(name):
                hub = ScriptedHub(answer)
                rc, _, err = ProviderRun(hub.port, self.tmp.name, "--interval", "0.05").finish()
                hub.thread.join(10)
                self.assertEqual(rc, 1)
                self.assertIn(message, err)
                self.assertEqual(hub.types(), types)

    def test_an_absent_hub_or_unreadable_proc_is_a_clear_error(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # closed again: nobody listens there
        rc, _, err = ProviderRun(port, self.tmp.name).finish()
        self.assertEqual(rc, 1)
        self.assertIn("cannot connect to the hub", err)

        hub = ScriptedHub()
        rc, _, err = ProviderRun(hub.port, os.path.join(self.tmp.name, "missing")).finish()
        hub.close()
        self.assertEqual(rc, 1)
        self.assertIn("cannot read", err)
        self.assertEqual(hub.types(), [])

    def test_a_hub_that_closes_the_connection_is_an_error(self):
        hub = ScriptedHub()
        # Answer nothing to the online request: close instead.
        orig = hub.answer
        hub.answer = lambda t, f, n: (_ for _ in ()).throw(OSError()) if t == hp.DP_ONLINE else orig(t, f, n)
        rc, _, err = ProviderRun(hub.port, self.tmp.name).finish()
        self.assertEqual(rc, 1)
        self.assertIn("closed the connection", err)


class ProtocolTest(unittest.TestCase):
    def test_fields_round_trip_and_overruns_end_the_list(self):
        msg = hp.request(hp.DP_DATA, [(hp.HANDLE, 0xFFFFFFFE), (hp.CONTROL_FIELD, 0x10),
                                      (hp.ATTR_NAME, "N"), (hp.ATTR_VALUE, b"\x01\x00")])
        self.assertEqual(struct.unpack("!I", msg[:4])[0], len(msg))
        fields = hp.parse(msg)
        self.assertEqual([c for c, _, _ in fields], [16, 128, 112, 80, 81])
        self.assertEqual(fields[0][1:], (b"I", struct.pack("<h", hp.DP_DATA)))
        self.assertEqual(struct.unpack("<I", fields[1][2])[0], 0xFFFFFFFE)
        # Cut inside the last field, or announcing more than arrived.
        self.assertEqual(len(hp.parse(msg[:-1])), 4)
        self.assertEqual(len(hp.parse(struct.pack("!I", 4000) + msg[4:-1])), 4)

    def test_attribute_values_take_the_registered_width(self):
        cases = [("G", 4, 70000, struct.pack("<i", 70000)),
                 ("S", 2, 70000, struct.pack("<h", 0x7FFF)),
                 ("A", 4, -5, struct.pack("<i", -5)),
                 ("D", 4, "abcdef", b"abcd"),
                 ("D", 3, "a\u00e9b", b"a\xc3\xa9")]
        for letter, length, value, raw in cases:
            with self.subTest(letter=letter, value=value):
                self.assertEqual(hp.attr_value(letter, length, value), raw)

    def test_a_provider_data_record_decodes_by_column(self):
        attrs = [("HOST", "D", 8, ""), ("LOAD", "G", 4, "")]
        rec = hp.message([(hp.SOURCE_NAME, "SRC"), (hp.CONTROL_FIELD, 0x11),
                          (hp.VALUE, b"box     "), (hp.VALUE, struct.pack("<i", 42))])
        self.assertEqual(hp.decode_record(rec, attrs), ("SRC", 0x11, {"HOST": "box", "LOAD": 42}))
        with self.assertRaises(hp.ProtocolError):
            hp.decode_record(hp.message([(hp.STATUS, 0)]), attrs)


if __name__ == "__main__":
    unittest.main()
