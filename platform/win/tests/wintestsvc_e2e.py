"""Runs the test service as a service manager would and checks the status
lines it leaves in WIN_SERVICE_STATUS_FILE."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = os.path.join(os.environ.get("SUITE_BIN", "build/bin"), "wintestsvc")
START = ["state=2 exit=0 hint=5000", "state=2 exit=0 hint=1000"]
RUNNING = "state=4 exit=0 hint=0"
STOP_PENDING = "state=3 exit=0 hint=15000"


class Service:
    def __init__(self, folder, args=(), env=None):
        self.status = os.path.join(folder, "status.txt")
        environ = dict(os.environ, WIN_SERVICE_STATUS_FILE=self.status)
        environ.pop("WIN_SERVICE_STATUS_FAIL_AT", None)
        environ.update(env or {})
        self.proc = subprocess.Popen([PROGRAM, *args], env=environ,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def lines(self):
        try:
            with open(self.status) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for_line(self, line, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if line in self.lines():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.02)
        raise AssertionError("no %r in %r" % (line, self.lines()))

    def finish(self, timeout=10):
        """Waits for the end (killing the program after `timeout` seconds) and
        returns its exit code; its standard error is kept in `err`."""
        try:
            self.err = self.proc.communicate(timeout=timeout)[1]
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.err = self.proc.communicate()[1]
            raise
        return self.proc.returncode


class TestServiceStatus(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def start(self, *args, env=None):
        svc = Service(self.tmp.name, args, env)
        self.addCleanup(self.reap, svc)
        return svc

    @staticmethod
    def reap(svc):
        if svc.proc.poll() is None:
            svc.proc.kill()
        svc.proc.communicate()

    def test_sigterm_stops_the_running_service_with_its_exit_code(self):
        svc = self.start("--exit", "7")
        svc.wait_for_line(RUNNING)
        svc.proc.send_signal(signal.SIGTERM)
        self.assertEqual(svc.finish(), 0)
        self.assertEqual(svc.lines(),
                         START + [RUNNING, STOP_PENDING, "state=1 exit=7 hint=0"])

    def test_sighup_arrives_as_shutdown(self):
        svc = self.start()
        svc.wait_for_line(RUNNING)
        svc.proc.send_signal(signal.SIGHUP)
        self.assertEqual(svc.finish(), 0)
        self.assertEqual(svc.lines()[-2:], [STOP_PENDING, "state=1 exit=0 hint=0"])

    def test_stop_during_start_is_delivered_once_running(self):
        svc = self.start("--start-delay-ms", "400")
        svc.wait_for_line(START[0])
        svc.proc.send_signal(signal.SIGINT)
        self.assertEqual(svc.finish(), 0)
        self.assertEqual(svc.lines(),
                         START + [RUNNING, STOP_PENDING, "state=1 exit=0 hint=0"])

    def test_failed_status_report_ends_the_service(self):
        # The third report (running) fails; the service then stops itself.
        svc = self.start(env={"WIN_SERVICE_STATUS_FAIL_AT": "3:1"})
        self.assertEqual(svc.finish(), 0)
        self.assertEqual(svc.lines(), START + ["state=1 exit=0 hint=0"])

    def test_bad_argument_is_refused(self):
        svc = self.start("--exit", "many")
        self.assertEqual(svc.finish(), 2)
        self.assertIn(b"--exit needs a number", svc.err)
        self.assertEqual(svc.lines(), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
