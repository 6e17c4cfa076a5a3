"""The local location broker's ip.pipe connections are shared per local user:
a second local user who opens 256 connections takes from its own, never the
one idle connection of root. Needs root (the second user comes from
otheruser.py); skipped otherwise, saying so."""
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrecorder  # noqa: E402
import otheruser  # noqa: E402

BIN = os.environ.get("SUITE_BIN", "build/bin")
LIMIT = 256  # connections the stream server holds

def flood(port, count, uid, gid):
    """Forks a child that, as the second user, opens `count` connections to
    `port` and writes how many of them the server closed once one was (or
    after 15 s); it holds them until the returned pipe end is closed.
    Returns (pid, result file, release end)."""
    result_r, result_w = os.pipe()
    hold_r, hold_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            os.close(result_r)
            os.close(hold_w)
            os.setgroups([])
            os.setgid(gid)
            os.setuid(uid)
            socks = [socket.create_connection(("127.0.0.1", port), timeout=30)
                     for _ in range(count)]

            def closed():
                ready = select.select(socks, [], [], 0)[0]
                return sum(1 for s in ready if s.recv(1, socket.MSG_PEEK) == b"")
            deadline = time.monotonic() + 15
            while closed() == 0 and time.monotonic() < deadline:
                time.sleep(0.05)
            os.write(result_w, b"%d\n" % closed())
            os.read(hold_r, 1)
            code = 0
        finally:
            os._exit(code)
    os.close(result_w)
    os.close(hold_r)
    return pid, os.fdopen(result_r), hold_w


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


class BrokerConnectionsPerUser(unittest.TestCase):
    def test_root_keeps_its_connection_while_another_user_opens_the_limit(self):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root to run as a second local user")
        uid, gid = otheruser.other_user()
        port = agentrecorder.free_port()
        env = dict(os.environ, YRP_LLB_PORT=str(port), YRP_FAMILIES="ip.pipe")
        with tempfile.TemporaryFile("w+") as err:
            broker = subprocess.Popen([os.path.join(BIN, "yrpllbd")], env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=err)
            self.addCleanup(self.end, broker)
            agentrecorder.wait_until(lambda: self.ready(err), what="yrpllbd ready")
            mine = socket.create_connection(("127.0.0.1", port))
            self.addCleanup(mine.close)

            pid, result, release = flood(port, LIMIT, uid, gid)
            self.addCleanup(self.end_flood, pid, result, release)
            self.assertTrue(select.select([result], [], [], 90)[0], "the second user's connects hang")
            closed_of_other = int(result.readline() or "-1")
            self.assertTrue(still_open(mine), "root's idle connection was closed")
            self.assertEqual(1, closed_of_other, "the other user's own connection gives way")

    @staticmethod
    def ready(err):
        err.seek(0)
        return "YRPLB01I" in err.read()

    @staticmethod
    def end(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    @staticmethod
    def end_flood(pid, result, release):
        os.close(release)
        os.waitpid(pid, 0)
        result.close()

if __name__ == "__main__":
    unittest.main()
