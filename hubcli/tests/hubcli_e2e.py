"""The real hubcli program: options, help, and a login, a subcommand and a
logout against a loopback stand-in of the hub's web service."""
import http.server
import os
import socket
import stat
import subprocess
import sys
import tempfile
import threading

BIN = os.path.join(os.environ["SUITE_BIN"], "hubcli")
TESTS = os.environ["SUITE_TESTS"]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


class Service(http.server.BaseHTTPRequestHandler):
    """Accepts user w with password p&w; records every post."""
    posts = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        Service.posts.append((self.path, self.headers.get("Content-Type"), body))
        if "Local_System_Command" in body:
            ok = "<userid>w</userid><password>p&amp;w</password>" in body
            text = "<r>SOAP-CHK:Success</r>" if ok else "<fault>refused</fault>"
        else:
            text = "<row>%d</row>" % len(Service.posts)
        data = text.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    work = tempfile.mkdtemp(prefix="hubclie2e")
    home = os.path.join(work, "home")
    files = os.path.join(work, "files")
    os.makedirs(home)
    os.makedirs(os.path.join(files, "en_US"))
    with open(os.path.join(files, "yczcommands.txt"), "w") as f:
        f.write("listthings hubclitest listThings\n")
    with open(os.path.join(files, "en_US", "yczsummaryHlp.xml"), "w") as f:
        f.write("<help><usage><Message>hubcli subcommands<Line>login</Line></Message>"
                "</usage></help>")
    with open(os.path.join(files, "en_US", "yczlistthingsHlp.xml"), "w") as f:
        f.write("<help><usage>listthings help</usage></help>")
    log = os.path.join(work, "handler.log")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "YCZFILEPATH": files, "LD_LIBRARY_PATH": TESTS, "HUBCLI_TEST_LOG": log,
           "QTR1_TRACE_FILE": os.path.join(work, "trace.log")}

    def run(args, stdin="", extra=None, drop=()):
        e = dict(env)
        e.update(extra or {})
        for d in drop:
            e.pop(d, None)
        p = subprocess.run([BIN] + args, input=stdin, capture_output=True, text=True, env=e,
                           timeout=60)
        return p.returncode, p.stdout, p.stderr

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    base = "http://127.0.0.1:%d" % port

    # Login options.
    cases = [
        (["-s", "ftp://h", "-u", "u", "-p", "p"], 1, "002E\tyczloginErr.xml\tftp://\n"),
        (["-s", "abcdef://h", "-u", "u", "-p", "p"], 1, "002E\tyczloginErr.xml\tabcdef\n"),
        (["-s", "h:0", "-u", "u", "-p", "p"], 1, "009E\tyczloginErr.xml\t0\n"),
        (["-s", "h:65536", "-u", "u", "-p", "p"], 1, "009E\tyczloginErr.xml\t65536\n"),
        (["-s", "h", "-t", "1441"], 1, "010E\tyczloginErr.xml\t1441\n"),
        (["-s", "h", "-t"], 1, "002E\t-\t-t\n"),
        (["-s", "h", "-x"], 1, "001E\t-\t-x\n"),
        (["-u", "u", "-p", "p"], 1, "001E\tyczloginErr.xml\n"),
        (["-s", "127.0.0.1:65535", "-u", "u", "-p", "p"], 4,
         "003E\tyczloginErr.xml\thttps://127.0.0.1:65535 , http://127.0.0.1:65535\t127.0.0.1\n"),
    ]
    for args, rc, message in cases:
        got, out, err = run(["login"] + args)
        check(got == rc, "login %s: exit %d, want %d" % (args, got, rc))
        check(message in err, "login %s: %r lacks %r" % (args, err, message))

    # -p followed by -t: the password comes from the prompt, the time-out is read.
    got, out, err = run(["login", "-s", base, "-u", "w", "-p", "-t", "30"], stdin="p&w\n")
    check(got == 0, "prompted login exit %d: %s" % (got, err))
    check("Password: " in err, "no password prompt: %r" % err)
    check("007I\tyczloginErr.xml\tw\t%s\n" % base in out, "no 007I: %r" % out)
    check("008W\tyczloginErr.xml\n" in err, "no 008W: %r" % err)
    token = os.path.join(home, [n for n in os.listdir(home) if n.startswith(".hubcli_")][0])
    check(stat.S_IMODE(os.stat(token).st_mode) == 0o600, "token mode")
    probe = Service.posts[-1]
    # The server folds the leading "//" of the path.
    check(probe[0].endswith("/zhx/soap") and probe[1].startswith("text/xml"), "probe %r" % (probe,))
    check(b"p&w" not in open(token, "rb").read(), "password in the clear")

    # A subcommand through the handler found on LD_LIBRARY_PATH.
    Service.posts.clear()
    script = "0|N|N|SELECT A FROM T WHERE A < 5;0|Y|N|INSERT INTO T VALUES ('a&b');7|N|Y|"
    got, out, err = run(["ListThings"], extra={"HUBCLI_TEST_SCRIPT": script})
    check(got == 7, "listthings exit %d: %s" % (got, err))
    bodies = [p[2] for p in Service.posts]
    check(len(bodies) == 2, "posts %r" % bodies)
    if len(bodies) == 2:
        check("<userid>w</userid><password>p&amp;w</password>" in bodies[0], bodies[0])
        check("<sql>SELECT A FROM T WHERE A &lt; 5</sql>" in bodies[0], bodies[0])
        check(bodies[1].startswith("<request><QY_Get>") and "'a&amp;b'" in bodies[1], bodies[1])
    calls = open(log).read().splitlines()
    check(len(calls) == 3 and calls[2].endswith("user=w password=p&w response=<row>1</row><row>2</row>"),
          "handler calls %r" % calls)
    check(stat.S_IMODE(os.stat(token).st_mode) == 0o600, "token mode after the subcommand")

    # Logout.
    got, out, err = run(["logout"])
    check(got == 0 and out == "002I\tyczlogoutErr.xml\tw\t%s\n" % base, "logout %d %r" % (got, out))
    check(not os.path.exists(token), "token left after logout")
    got, out, err = run(["logout"])
    check(got == 2 and err == "012E\t-\n", "second logout %d %r" % (got, err))

    # Without a token the subcommand still runs, unauthorised.
    os.remove(log)
    got, out, err = run(["listthings"], extra={"HUBCLI_TEST_SCRIPT": "0|N|Y|"})
    check(got == 0 and open(log).read().startswith("call=0 status=0 result=0 user=- password=-"),
          "unauthorised run %d %r" % (got, err))

    # Refused password and a closed port.
    got, out, err = run(["login", "-s", base, "-u", "w", "-p", "wrong"])
    check(got == 2 and "006E\tyczloginErr.xml\n" in err, "wrong password %d %r" % (got, err))
    closed = "http://127.0.0.1:%d" % closed_port()
    got, out, err = run(["login", "-s", closed, "-u", "w", "-p", "p&w"])
    check(got == 4 and "003E\tyczloginErr.xml\t%s\t127.0.0.1\n" % closed
          in err, "closed port %d %r" % (got, err))

    # Main and help.
    got, out, err = run([])
    check(got == 1 and err.startswith("016E\t-\n") and "\n\thubcli subcommands\nlogin\n" in out,
          "no arguments %d %r %r" % (got, out, err))
    for word in ("HELP", "?"):
        got, out, err = run([word])
        check(got == 1 and out == "\n\thubcli subcommands\nlogin\n", "%s: %d %r" % (word, got, out))
    got, out, err = run(["help", "ListThings"])
    check(got == 1 and out == "\nlistthings help\n",
          "help listthings %d %r" % (got, out))
    got, out, err = run(["help", "other"])
    check(got == 9 and err == "004E\t-\tother\n", "help other %d %r" % (got, err))
    got, out, err = run(["listthings"], drop=("YCZFILEPATH",))
    check(got == 8 and out == "", "YCZFILEPATH unset %d" % got)

    server.shutdown()
    if failures:
        print("%d failures" % len(failures))
        sys.exit(1)
    print("all passed")


main()
