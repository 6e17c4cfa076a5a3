"""Modes of what yszhost creates, started under umask 000: the hub list and
its backup (which decide who may update) and an export are the running
user's alone, the snapshot meta-file is 0644. An export in the web folder
is never served to a caller, with or without credentials, while the
folder's pages and the hub list still are."""
import os
import stat
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import USERS, Service, check  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")
GET = "<QY_Get><userid>q</userid><password>%s</password><table>DEMO.APPLDATA</table></QY_Get>" % USERS["q"]


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def main():
    with Service(umask=0) as service:
        html = service.html
        check(mode(os.path.join(service.folder, "yszsnap.hdr")) == 0o644,
              "yszsnap.hdr mode %o" % mode(os.path.join(service.folder, "yszsnap.hdr")))

        # An export over an earlier file and a new one: 0600 both.
        with open(os.path.join(html, "again.xml"), "w") as f:
            f.write("earlier")
        os.chmod(os.path.join(html, "again.xml"), 0o644)
        for name in ("fresh.xml", "again.xml"):
            body = ("<QY_Export><userid>w</userid><password>%s</password><filename>%s</filename>"
                    "<request>%s</request></QY_Export>" % (USERS["w"], name, GET))
            status, _, answer = service.post("/s1/", (ENVELOPE % body).encode())
            check(status == 200 and b"SOAP-CHK:Success" in answer, "export %s: %r" % (name, answer[:300]))
            path = os.path.join(html, name)
            with open(path, "rb") as f:
                check(b"Alice" in f.read(), "%s holds the rows" % name)
            check(mode(path) == 0o600, "%s mode %o" % (name, mode(path)))
            # Not served: answered as a missing file, whoever asks.
            for query in ("", "?userid=w&password=" + USERS["w"]):
                status, _, page = service.get("/s1/" + name + query)
                check(b"Alice" not in page and b"not found" in page, "%s served: %d %r" % (name, status, page[:200]))
        status, _, page = service.get("/s1/index.html")
        check(status == 200 and page == open(os.path.join(html, "index.html"), "rb").read(), "a page is served")

        # The hub list rewritten by an add: 0600, and so is its backup.
        add = ("action=addhub&zhxname=HUB1&servicename=s2&aliasname=" + urllib.parse.quote("m1") +
               "&userid=w&password=" + USERS["w"])
        status, _, body = service.get("/s1/?" + add)
        check(status == 200, "addhub: %d %r" % (status, body[:200]))
        hubs = os.path.join(html, "yszxhubs.xml")
        backup = os.path.join(html, "_yszxhubs.xml~")
        with open(hubs, "rb") as f:
            listed = f.read()
        check(b"<Alias>m1</Alias>" in listed, "the new hub is listed")
        check(mode(hubs) == 0o600, "hub list mode %o" % mode(hubs))
        check(mode(backup) == 0o600, "backup mode %o" % mode(backup))
        check([n for n in os.listdir(html) if ".tmp" in n] == [], "no temporary left: %r" % os.listdir(html))
        # The hub list is still served under its name; its backup is not.
        status, _, page = service.get("/s1/yszxhubs.xml")
        check(status == 200 and page == listed, "hub list served: %d" % status)
        status, _, page = service.get("/s1/_yszxhubs.xml~")
        check(b"<ENTERPRISE" not in page, "the backup is not served: %r" % page[:200])
        check(service.stop() == 0, "yszhost exit code")
    print("websvc modes e2e: ok")


if __name__ == "__main__":
    main()
