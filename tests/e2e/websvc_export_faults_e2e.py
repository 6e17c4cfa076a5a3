"""An export over an earlier file, killed or starved of room: yszhost is
killed at each file-changing call it makes for a QY_Export (strace attached
to the running service, so that only the export's calls count), and runs
the export on a full tmpfs. Afterwards the earlier file is whole or the new
one is, no export answers a success before its file is in place, and a
full disk is answered with a fault and leaves no temporary behind."""
import json
import os
import re
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import faults  # noqa: E402
from websvcrun import BIN, USERS, Service, check, poll  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")
GET = "<QY_Get><userid>q</userid><password>%s</password><table>DEMO.APPLDATA</table></QY_Get>" % USERS["q"]
# Several sub-requests, so that the new file takes more than one write.
EXPORT = (ENVELOPE % ("<QY_Export><userid>w</userid><password>%s</password><filename>out.xml</filename>%s"
                      "</QY_Export>" % (USERS["w"], "<request>%s</request>" % GET * 40))).encode()
EARLIER = b"<EARLIER>" + b"e" * 60000 + b"</EARLIER>\n"
TARGET = "out.xml"


def post_export(service):
    """(HTTP status, answer text), or (None, error) when the connection broke."""
    try:
        status, _, answer = service.post("/s1/", EXPORT)
        return status, answer.decode("utf-8", "replace")
    except (OSError, Exception) as e:  # http.client raises its own kinds too
        return None, repr(e)


def succeeded(answer):
    return "SOAP-CHK:Success" in answer and "faultstring" not in answer


def read(path):
    with open(path, "rb") as f:
        return f.read()


def temporaries(html):
    return [n for n in os.listdir(html) if n.startswith(TARGET + ".tmp")]


def all_traced(pid):
    """True once every thread of pid has a tracer."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return False
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                tracer = re.search(r"^TracerPid:\s+(\d+)", f.read(), re.M)
        except FileNotFoundError:
            continue
        if tracer is None or tracer.group(1) == "0":
            return False
    return True


def attach(service, options):
    """strace attached to every thread of the running yszhost, so that the
    calls of its start do not count."""
    tracer = subprocess.Popen([faults.need_strace(), "-f", "-qq"] + options + ["-p", str(service.process.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    poll(lambda: all_traced(service.process.pid), what="strace attached to yszhost")
    return tracer


def new_service():
    """A service (started by `with`) whose folder holds the earlier file."""
    service = Service(trace="0")
    with open(os.path.join(service.html, TARGET), "wb") as f:
        f.write(EARLIER)
    return service


def count_export_calls():
    """{call: times} the export makes, and the file it writes."""
    with new_service() as service:
        log = os.path.join(service.folder, "strace.log")
        tracer = attach(service, ["-o", log, "-e", "trace=" + ",".join(faults.FILE_CALLS)])
        status, answer = post_export(service)
        check(status == 200 and succeeded(answer), "export without a fault: %s %s" % (status, answer[:300]))
        tracer.send_signal(signal.SIGINT)  # detaches; yszhost goes on
        tracer.wait(timeout=20)
        counts = {}
        with open(log) as f:
            for line in f:
                m = re.match(r"\d+\s+([a-z0-9_]+)\(", line)
                if m:
                    counts[m.group(1)] = counts.get(m.group(1), 0) + 1
        written = read(os.path.join(service.html, TARGET))
        check(written != EARLIER and b"Alice" in written, "the new file: %r" % written[:200])
        check(service.stop() == 0, "yszhost exit code")
        return counts, written


class ExportFaults(unittest.TestCase):
    def test_killed_at_each_file_changing_call(self):
        counts, new = count_export_calls()
        killed = 0
        for call in sorted(counts):
            for when in range(1, counts[call] + 1):
                with new_service() as service:
                    tracer = attach(service, ["-o", "/dev/null", "-e", "trace=" + call,
                                              "-e", "inject=%s:signal=KILL:when=%d" % (call, when)])
                    status, answer = post_export(service)
                    try:
                        service.process.wait(timeout=1 if status is not None else 10)
                    except subprocess.TimeoutExpired:
                        pass
                    if service.process.poll() is None:
                        tracer.send_signal(signal.SIGINT)  # not killed: detach
                    tracer.wait(timeout=20)
                    died = service.process.poll() is not None
                    left = read(os.path.join(service.html, TARGET))
                    where = "killed at %s #%d" % (call, when)
                    check(left in (EARLIER, new), "%s: the file is %d bytes, neither old nor new" % (where, len(left)))
                    # A success is answered only for a file in place (a kill
                    # may still come after the answer, at a later call).
                    if status is not None and succeeded(answer):
                        check(left == new, "%s: a success answered but the earlier file stands" % where)
                    killed += died
        check(killed >= 1, "no run was killed: %r" % counts)
        check(counts.get("rename", 0) + counts.get("renameat", 0) + counts.get("renameat2", 0) >= 1,
              "the export renames its file in: %r" % counts)
        print("killed %d times over %r" % (killed, counts))

    def test_full_disk(self):
        faults.need_private_mounts()
        service = Service(trace="0")
        try:
            with open(os.path.join(service.html, TARGET), "wb") as f:
                f.write(EARLIER)
            spec = json.dumps({"env": service.env, "folder": service.folder, "port": service.port})
            service._holder.close()  # the inner run binds the port
            result = faults.run_on_full_disk(service.html, [sys.executable, os.path.abspath(__file__), "--inner"],
                                             env=dict(os.environ, WEBSVC_INNER=spec), capture_output=True,
                                             timeout=120)
            out = result.stdout.decode("utf-8", "replace")
            check(result.returncode == 0, "inner run: %d %s %s" % (result.returncode, out,
                                                                   result.stderr.decode(errors="replace")))
            status, answer = out.split("\n", 1)
            check(status == "200" and not succeeded(answer) and
                  ("Error writing to file." in answer or "Unable to open file." in answer),
                  "a full disk is a fault: %s %s" % (status, answer[:400]))
            check(read(os.path.join(service.html, TARGET)) == EARLIER, "the earlier file stands whole")
            check(temporaries(service.html) == [], "no temporary left: %r" % os.listdir(service.html))
        finally:
            service.close()


def inner():
    """In the private namespace: one export by a yszhost of its own."""
    spec = json.loads(os.environ["WEBSVC_INNER"])
    import socket
    process = subprocess.Popen([os.path.join(BIN, "yszhost"), "test"], cwd=spec["folder"], env=spec["env"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def listening():
        if process.poll() is not None:
            raise AssertionError("yszhost ended early: %s" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", spec["port"]), timeout=1):
                return True
        except OSError:
            return False
    try:
        poll(listening, what="yszhost listening")
        import http.client
        c = http.client.HTTPConnection("127.0.0.1", spec["port"], timeout=30)
        c.request("POST", "/s1/", body=EXPORT, headers={"Content-Type": "text/xml"})
        r = c.getresponse()
        sys.stdout.write("%d\n%s" % (r.status, r.read().decode("utf-8", "replace")))
        c.close()
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--inner"]:
        sys.exit(inner())
    unittest.main()
