"""A UDP peer that answers every datagram with fragment 0 of a reply it
never completes (its header claims 20,000 bytes or 64 MiB of body) cannot
hold ygwmesg: the send fails after YRP_COMM_TIMEOUT and the command ends
with 4, sent without an answer (the peer had the request)."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402

YGWMESG = os.path.join(agentrun.BIN, "ygwmesg")
HEADER = 80
FRAGMENT = 8192
TIMEOUT = 3


class RepeatingPeer:
    """Answers each datagram with the same first fragment, for ever."""

    def __init__(self, total):
        self.total = total
        self.answers = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.stopping = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping:
            try:
                data, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            if len(data) < HEADER:
                continue
            header = bytearray(data[:HEADER])
            header[1] = 1  # a reply
            header[68:80] = struct.pack("!III", 0, self.total, FRAGMENT)
            self.sock.sendto(bytes(header) + b"\x5a" * FRAGMENT, sender)
            self.answers += 1

    def close(self):
        self.stopping = True
        self.thread.join()
        self.sock.close()


class RepeatedFragment(unittest.TestCase):
    def test_the_send_fails_after_the_time_out(self):
        for total in (20000, 64 << 20):
            with self.subTest(total=total), tempfile.TemporaryDirectory() as folder:
                peer = RepeatingPeer(total)
                self.addCleanup(peer.close)
                environ = {k: v for k, v in os.environ.items()
                           if not k.startswith(("QTR1_", "QYOGX_", "YRP_"))}
                trace_file = os.path.join(folder, "trace.txt")
                environ.update({"QTR1_TRACE_FILE": trace_file, "QTR1_TRACE": "0x80",
                                "YRP_COMM_TIMEOUT": str(TIMEOUT)})
                started = time.monotonic()
                run = subprocess.run([YGWMESG, "-h", "ip:127.0.0.1[%d]" % peer.port, "m"],
                                     env=environ, capture_output=True, text=True,
                                     timeout=TIMEOUT + 30)
                took = time.monotonic() - started
                with open(trace_file, encoding="utf-8", errors="replace") as f:
                    trace = f.read()
                self.assertEqual(4, run.returncode, trace)
                self.assertLess(took, TIMEOUT + 5, trace)
                self.assertIn("status = 1c010003", trace)
                self.assertGreater(peer.answers, 1, "the client asked again and was answered")


if __name__ == "__main__":
    unittest.main()
