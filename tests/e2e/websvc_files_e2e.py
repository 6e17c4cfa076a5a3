"""Files a request names, over real HTTP: QY_Execute, a prefix, a suffix
and an attachment are read only from the web-service folder, by the static
file server's rule, so a link in the folder that leads out of it answers as
a missing file (nothing about its target shows); an export never writes
through a link planted at its name. The normal paths still work."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import USERS, Service, check  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")
GET = "<QY_Get><userid>q</userid><password>%s</password><table>DEMO.APPLDATA</table></QY_Get>" % USERS["q"]


def post(service, body):
    status, _, answer = service.post("/s1/", (ENVELOPE % body).encode())
    return status, answer.decode("utf-8", "replace")


def execute(service, name):
    return post(service, "<QY_Execute><filename>%s</filename></QY_Execute>" % name)


def main():
    outside = tempfile.mkdtemp(prefix="websvc-outside-")
    try:
        secret = os.path.join(outside, "secret.xml")
        with open(secret, "w") as f:
            f.write(ENVELOPE % GET)
        victim = os.path.join(outside, "crontab")
        with open(victim, "w") as f:
            f.write("precious\n")
        with Service() as service:
            html = service.html
            with open(os.path.join(html, "inside.xml"), "w") as f:
                f.write(ENVELOPE % GET)
            os.symlink(secret, os.path.join(html, "out.xml"))
            os.symlink(os.path.join(outside, "none.xml"), os.path.join(html, "gone.xml"))
            os.symlink(os.path.join(html, "inside.xml"), os.path.join(html, "alias.xml"))

            # The normal path: a request file of the folder runs.
            status, answer = execute(service, "inside.xml")
            check(status == 200 and "Alice" in answer, "execute inside: %d %s" % (status, answer))
            # A link inside the folder to a file of the folder: as the static server.
            _, answer = execute(service, "alias.xml")
            check("Alice" in answer, "execute through a link inside: %s" % answer)

            # Out of the folder: refused as a missing file is, whether the
            # target exists and parses or not.
            _, missing = execute(service, "nothing.xml")
            check("Unable to open or read execute file." in missing, "missing: %s" % missing)
            for name in ("out.xml", "gone.xml"):
                _, answer = execute(service, name)
                check("Alice" not in answer and answer == missing.replace("nothing.xml", name),
                      "execute %s through a link out: %s" % (name, answer))
            status, _, _ = service.get("/s1/out.xml")
            check(status != 200, "the static server refuses the same name: %d" % status)

            # Prefix, suffix and attachment: the folder's file is used, the
            # one out of it through a link is not.
            with open(os.path.join(outside, "marker.txt"), "w") as f:
                f.write("OUTSIDE-MARKER")
            with open(os.path.join(html, "marker-in.txt"), "w") as f:
                f.write("INSIDE-MARKER")
            os.symlink(os.path.join(outside, "marker.txt"), os.path.join(html, "marker-out.txt"))
            logon = "<userid>w</userid><password>%s</password>" % USERS["w"]
            forms = {
                "prefix": "<QY_Export>%s<prefix>%%s</prefix><filename>p.xml</filename>"
                          "<request>%s</request></QY_Export>" % (logon, GET),
                "suffix": "<QY_Export>%s<suffix>%%s</suffix><filename>s.xml</filename>"
                          "<request>%s</request></QY_Export>" % (logon, GET),
                "attach": "<QY_Export>%s<filename>a.xml</filename><request><attach>%%s</attach>"
                          "</request></QY_Export>" % logon,
            }
            for what, form in forms.items():
                _, answer = post(service, form % "marker-in.txt")
                check("INSIDE-MARKER" in answer, "%s inside the folder: %s" % (what, answer))
                _, answer = post(service, form % "marker-out.txt")
                check("OUTSIDE-MARKER" not in answer, "%s through a link out: %s" % (what, answer))

            # An export never writes through a link planted at its name.
            os.symlink(victim, os.path.join(html, "planted.xml"))
            _, answer = post(service, "<QY_Export>%s<filename>planted.xml</filename><request>%s</request>"
                             "</QY_Export>" % (logon, GET))
            check("Unable to open file." in answer, "export through a link: %s" % answer)
            with open(victim) as f:
                check(f.read() == "precious\n", "the link's target is unchanged")
            check(os.path.islink(os.path.join(html, "planted.xml")), "the link stays")
            _, answer = post(service, "<QY_Export>%s<filename>fresh.xml</filename><request>%s</request>"
                             "</QY_Export>" % (logon, GET))
            with open(os.path.join(html, "fresh.xml")) as f:
                check("Alice" in f.read(), "a plain export still works: %s" % answer)
            check(service.stop() == 0, "yszhost test exit code")
    finally:
        shutil.rmtree(outside, True)
    print("websvc files e2e: ok")


if __name__ == "__main__":
    main()
