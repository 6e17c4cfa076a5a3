"""`yszhost service`: the web service as the system service under the
service manager stand-in: its status reports, a SOAP post answered, and the
stop by SIGTERM (exit 0 within 10 s, no listener left)."""
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import BIN, USERS, Service, check, poll  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")


def logon(user):
    return "<userid>%s</userid><password>%s</password>" % (user, USERS[user])


def post(service, body, path="/s1/"):
    status, _, answer = service.post(path, (ENVELOPE % body).encode())
    return status, answer.decode("utf-8", "replace")


class ServiceRun(Service):
    """`yszhost service`: the web service under the service manager stand-in."""

    def start(self):
        self.status_file = os.path.join(self.folder, "status.txt")
        self.env["WIN_SERVICE_STATUS_FILE"] = self.status_file
        self.process = subprocess.Popen([os.path.join(BIN, "yszhost"), "service"], cwd=self.folder, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        poll(self.listening, what="yszhost service listening on %d" % self.port)

    def listening_now(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def states(self):
        try:
            with open(self.status_file) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []


def service_mode():
    with ServiceRun() as run:
        poll(lambda: len(run.states()) >= 4, what="four start reports")
        states = run.states()
        check(states == ["state=2 exit=0 hint=5000", "state=2 exit=0 hint=1000", "state=2 exit=0 hint=5000",
                         "state=4 exit=0 hint=0"], "start reports %r" % states)
        _, answer = post(run, "<QY_Get><table>DEMO.APPLDATA</table>%s</QY_Get>" % logon("q"))
        check("Alice" in answer, "the service answers: %s" % answer)
        started = time.monotonic()
        run.process.send_signal(signal.SIGTERM)
        code = run.process.wait(timeout=15)
        elapsed = time.monotonic() - started
        check(code == 0, "exit code %d\n%s" % (code, run.log()))
        check(elapsed < 10, "stopped in %.1f s" % elapsed)
        check(run.states()[4:] == ["state=3 exit=0 hint=15000", "state=1 exit=0 hint=0"],
              "stop reports %r" % run.states())
        try:
            socket.create_connection(("127.0.0.1", run.port), timeout=1).close()
            check(False, "a listener is left on %d" % run.port)
        except OSError:
            pass


def failing_report():
    """The second status report fails: the service ends at once, before its server starts."""
    run = ServiceRun(env={"WIN_SERVICE_STATUS_FAIL_AT": "2:6"})
    try:
        run.status_file = os.path.join(run.folder, "status.txt")
        run.env["WIN_SERVICE_STATUS_FILE"] = run.status_file
        run.process = subprocess.Popen([os.path.join(BIN, "yszhost"), "service"], cwd=run.folder, env=run.env,
                                       stdin=subprocess.DEVNULL, stdout=run.output, stderr=subprocess.STDOUT)
        code = run.process.wait(timeout=15)
        check(code == 0, "exit code %d\n%s" % (code, run.log()))
        check(run.states() == ["state=2 exit=0 hint=5000", "state=1 exit=6 hint=0"], "reports %r" % run.states())
        check(not run.listening_now(), "nothing listens on %d" % run.port)
    finally:
        run.close()


def main():
    service_mode()
    failing_report()
    print("websvc service e2e: ok")


if __name__ == "__main__":
    main()
