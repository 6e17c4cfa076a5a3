"""hubcli against the real web service (yszhost test): a login as the
update user w, a subcommand whose select and insert reach the SQLite hub,
the query user q refused the insert, refused and unreachable logins, a
logout, and an expired token that leaves the subcommand unauthorised."""
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import BIN, USERS, Service, check  # noqa: E402

TESTS = os.environ.get("SUITE_TESTS", "build/tests")
HUBCLI = os.path.join(BIN, "hubcli")

SELECT = "SELECT SYSTEM_NAM, TIMESTAMP FROM Q9SRV.UTCTIME WHERE TIMESTAMP < '1300000000000000'"
INSERT = "INSERT INTO Q9SRV.UTCTIME (SYSTEM_NAM, TIMESTAMP) VALUES ('%s', '1262000000000000')"


def closed_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Client:
    """hubcli with its own profile folder, command file and handler log."""

    def __init__(self, work):
        self.home = os.path.join(work, "home")
        files = os.path.join(work, "files")
        os.makedirs(self.home)
        os.makedirs(os.path.join(files, "en_US"))
        with open(os.path.join(files, "yczcommands.txt"), "w") as f:
            f.write("listthings hubclitest listThings\n")
        with open(os.path.join(files, "en_US", "yczlistthingsHlp.xml"), "w") as f:
            f.write("<help><usage>listthings help</usage></help>")
        self.log = os.path.join(work, "handler.log")
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "YCZFILEPATH": files, "LD_LIBRARY_PATH": TESTS, "HUBCLI_TEST_LOG": self.log,
                    "QTR1_TRACE_FILE": os.path.join(work, "hubcli-trace.txt")}

    def run(self, args, stdin="", extra=None):
        env = dict(self.env)
        env.update(extra or {})
        p = subprocess.run([HUBCLI] + args, input=stdin, capture_output=True, text=True, env=env,
                           timeout=60)
        return p.returncode, p.stdout, p.stderr

    def tokens(self):
        return [os.path.join(self.home, n) for n in os.listdir(self.home) if n.startswith(".hubcli_")]

    def subcommand(self, script, extra=None):
        """Runs listthings with the handler's script; (exit, out, err, handler log lines)."""
        if os.path.exists(self.log):
            os.remove(self.log)
        env = {"HUBCLI_TEST_SCRIPT": script}
        env.update(extra or {})
        rc, out, err = self.run(["listthings"], extra=env)
        text = open(self.log).read() if os.path.exists(self.log) else ""
        # One entry per call; an answer in the slot spans lines.
        calls = [c.rstrip("\n") for c in re.split(r"(?m)^(?=call=\d+ )", text) if c]
        return rc, out, err, calls


def login(client, service, user, password):
    base = "http://127.0.0.1:%d" % service.port
    rc, out, err = client.run(["login", "-s", base, "-u", user, "-p", password, "-t", "30"])
    return base, rc, out, err


def logged_in_as_w(client, service):
    base, rc, out, err = login(client, service, "w", USERS["w"])
    check(rc == 0, "login as w: exit %d %r %r\n%s" % (rc, out, err, service.log()))
    check("007I\tyczloginErr.xml\tw\t%s\n" % base in out, "no 007I: %r" % out)
    check("008W\tyczloginErr.xml\n" in err, "no 008W for http: %r" % err)
    tokens = client.tokens()
    check(len(tokens) == 1, "token files %r" % tokens)
    check(stat.S_IMODE(os.stat(tokens[0]).st_mode) == 0o600, "token mode %o" % os.stat(tokens[0]).st_mode)
    check(USERS["w"].encode() not in open(tokens[0], "rb").read(), "password in the token in the clear")

    # A select with "<" and an insert, sent as one batch; the handler's third
    # call reads both answers and ends with 7.
    script = "0|N|N|%s;0|Y|N|%s;7|N|Y|" % (SELECT, INSERT % "node_w")
    rc, out, err, calls = client.subcommand(script)
    check(rc == 7, "listthings as w: exit %d %r\n%s" % (rc, err, service.log()))
    check(len(calls) == 3, "handler calls %r" % calls)
    if len(calls) == 3:
        check(calls[2].startswith("call=2 status=0 result=0 user=w password=%s response=" % USERS["w"]),
              "third call %r" % calls[2])
        answers = calls[2].partition("response=")[2].split("</SOAP-ENV:Envelope>")
        check(len(answers) == 3 and answers[2] == "", "two answers in the slot: %r" % answers)
        if len(answers) == 3:
            # The select's row, found through "<", and the insert's plain success.
            check("<SOAP-CHK:Success" in answers[0] and "<System_Name>hub1_node</System_Name>" in answers[0]
                  and "<Timestamp>1261216000000000</Timestamp>" in answers[0], "select answer %r" % answers[0])
            check("<SOAP-CHK:Success" in answers[1] and "<ROW>" not in answers[1], "insert answer %r" % answers[1])
    rows = service.sql("SELECT SYSTEM_NAM, TIMESTAMP FROM Q9SRV__UTCTIME ORDER BY SYSTEM_NAM")
    check([r["SYSTEM_NAM"].strip() for r in rows] == ["hub1_node", "node_w"], "hub rows %r" % rows)
    check(any(r["SYSTEM_NAM"].strip() == "node_w" and r["TIMESTAMP"] == "1262000000000000" for r in rows),
          "inserted row %r" % rows)
    check(stat.S_IMODE(os.stat(tokens[0]).st_mode) == 0o600, "token mode after the subcommand")

    rc, out, err = client.run(["logout"])
    check(rc == 0 and out == "002I\tyczlogoutErr.xml\tw\t%s\n" % base, "logout %d %r %r" % (rc, out, err))
    check(client.tokens() == [], "token left after logout")


def query_user_refused(client, service):
    base, rc, out, err = login(client, service, "q", USERS["q"])
    check(rc == 0, "login as q: exit %d %r" % (rc, err))
    before = service.sql("SELECT * FROM Q9SRV__UTCTIME ORDER BY SYSTEM_NAM")
    rc, out, err, calls = client.subcommand("0|Y|N|%s;3|N|Y|" % (INSERT % "node_q"))
    check(rc == 3, "listthings as q: exit %d %r" % (rc, err))
    check(len(calls) == 2 and "Hub User Access List Validation Failed." in calls[1],
          "q's insert not refused: %r" % calls)
    check(service.sql("SELECT * FROM Q9SRV__UTCTIME ORDER BY SYSTEM_NAM") == before, "table changed by q")
    # q may still read.
    rc, out, err, calls = client.subcommand("0|Y|N|%s;0|N|Y|" % SELECT)
    check(rc == 0 and len(calls) == 2 and "SOAP-CHK:Success" in calls[1] and "hub1_node" in calls[1],
          "q's select: %d %r" % (rc, calls))
    rc, out, err = client.run(["logout"])
    check(rc == 0 and out.startswith("002I\tyczlogoutErr.xml\tq\t"), "q's logout %d %r" % (rc, out))


def refused_logins(client, service):
    base, rc, out, err = login(client, service, "w", "wrong")
    check(rc == 2 and "006E\tyczloginErr.xml\n" in err, "wrong password %d %r" % (rc, err))
    check(client.tokens() == [], "token after a refused login")
    base, rc, out, err = login(client, service, "nobody", "x")
    check(rc == 2 and "006E\tyczloginErr.xml\n" in err, "unknown user %d %r" % (rc, err))
    closed = "http://127.0.0.1:%d" % closed_port()
    rc, out, err = client.run(["login", "-s", closed, "-u", "w", "-p", USERS["w"]])
    check(rc == 4 and "003E\tyczloginErr.xml\t%s\t127.0.0.1\n" % closed in err, "closed port %d %r" % (rc, err))
    check(client.tokens() == [], "token after an unreachable login")


def trailing_slash(client, service):
    """A server given as a browser shows it, with "/" after the port."""
    base = "http://127.0.0.1:%d" % service.port
    rc, out, err = client.run(["login", "-s", base + "/", "-u", "w", "-p", USERS["w"], "-t", "30"])
    check(rc == 0 and "007I\tyczloginErr.xml\tw\t%s\n" % base in out, "login with a trailing /: %d %r %r"
          % (rc, out, err))
    rc, out, err = client.run(["logout"])
    check(rc == 0 and client.tokens() == [], "logout after the trailing / login: %d %r" % (rc, err))


def expired_token(client, service):
    base, rc, out, err = login(client, service, "w", USERS["w"])
    check(rc == 0 and len(client.tokens()) == 1, "login before expiry: %d %r" % (rc, err))
    # 31 minutes later by the client's clock: the 30-minute token has expired.
    later = {"YGW_TEST_CLOCK": str(int(time.time()) + 31 * 60)}
    before = service.sql("SELECT * FROM Q9SRV__UTCTIME ORDER BY SYSTEM_NAM")
    rc, out, err, calls = client.subcommand("0|Y|N|%s;5|N|Y|" % (INSERT % "node_x"), extra=later)
    check(rc == 5, "expired token run: exit %d %r" % (rc, err))
    check(len(calls) == 2 and calls[0].startswith("call=0 status=0 result=0 user=- password=-"),
          "handler not unauthorised: %r" % calls)
    check(client.tokens() == [], "expired token left")
    # Without a login there is no server to send to: the send fails and the
    # hub is untouched.
    if len(calls) == 2:
        sent = re.match(r"call=1 status=(\d+) result=(\d+) user=- password=- response=$", calls[1])
        check(sent is not None and sent.group(1) != "0" and sent.group(1) == sent.group(2),
              "unauthorised send %r" % calls[1])
    check(service.sql("SELECT * FROM Q9SRV__UTCTIME ORDER BY SYSTEM_NAM") == before, "table changed unauthorised")


def main():
    work = tempfile.mkdtemp(prefix="hubcli-websvc-")
    try:
        client = Client(work)
        with Service() as service:
            logged_in_as_w(client, service)
            query_user_refused(client, service)
            refused_logins(client, service)
            trailing_slash(client, service)
            expired_token(client, service)
            code = service.stop(timeout=10)
            check(code == 0, "yszhost exit %s\n%s" % (code, service.log()))
            trace = service.trace()
            for secret in USERS.values():
                check(secret not in trace, "password %s in the service trace" % secret)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("hubcli_websvc_e2e: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
