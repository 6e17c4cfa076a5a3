"""The web service over real HTTP: static files, form requests, the hub list
changed at run time, an oversized body and the stop by SIGTERM."""
import http.client
import os
import re
import sys
import urllib.parse
import xml.dom.minidom

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import USERS, Service, check, poll  # noqa: E402


def form(service, query, path="/s1/"):
    return service.get(path + "?" + query)


def static_files(service):
    status, headers, body = service.get("/s1/Index.HTML")
    check(status == 200, "index: %d" % status)
    check(headers.get("content-type") == "text/html", "index type %r" % headers.get("content-type"))
    check(re.match(r"\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$", headers.get("last-modified", "")),
          "Last-Modified %r" % headers.get("last-modified"))
    with open(os.path.join(service.html, "index.html"), "rb") as f:
        check(body == f.read(), "index body")

    status, _, body = service.get("/s1/")
    check(status == 200 and b"Default page" in body, "default.htm: %d %r" % (status, body[:80]))

    for target in ("/s1/../x", "/s1/.hidden", "/s1/a/.git/x", "/s1/%2e%2e/x", "/s1/a%5cb"):
        status, _, body = service.get(target)
        check(status == 400 and b"Illegal filename specified" in body, "%s: %d %r" % (target, status, body[:120]))

    status, headers, body = service.get("/s1/missing.xml?xsl=list.xsl")
    check(status == 200 and headers.get("content-type") == "text/xml; charset=utf-8", "missing with xsl")
    document = xml.dom.minidom.parseString(body)
    check(document.getElementsByTagName("error")[0].firstChild.data == "Not found", "Not found element")
    check(b'<?xml-stylesheet type="text/xsl" href="list.xsl" ?>' in body, "style sheet line: %r" % body)

    status, _, body = service.get("/s1/%3Cb%3Ex.htm")
    check(b"<EM>&lt;b&gt;x.htm</EM>" in body and b"<b>" not in body, "escaped not-found page: %r" % body)

    for size in (10239, 20478, 12345):
        name = "big%d.txt" % size
        data = bytes((i * 7 + size) % 251 for i in range(size))
        with open(os.path.join(service.html, name), "wb") as f:
            f.write(data)
        status, headers, body = service.get("/s1/" + name)
        check(status == 200 and body == data, "%s: %d, %d bytes" % (name, status, len(body)))
        check(headers.get("content-length") == str(size), "%s length %r" % (name, headers.get("content-length")))


def forms(service):
    status, _, body = form(service, "action=bogus")
    check(status == 400 and b"Error 400" in body, "unknown action: %d %r" % (status, body))
    status, _, body = form(service, "actionx=1")
    check(status == 400 and b"Error 400" in body, "actionx routed to the form parser: %d" % status)
    status, _, body = form(service, "a=1&action=start")
    check(status == 200 and b"Default page" in body, "action second goes to the file service: %r" % body[:60])

    credentials = "userid=q&password=" + USERS["q"]
    parmas = "&".join("parma=P%d;%d" % (i, i) for i in range(11))
    status, _, body = form(service, "action=start&table=DEMO.APPLDATA&%s&%s" % (credentials, parmas))
    check(b"Request Failed" in body and b"<TD>1</TD>" in body, "eleventh parma: %r" % body)

    status, _, body = form(service, "action=delete&table=DEMO.APPLDATA&filter=FIRST;EQ;Bob")
    check(status == 401 and b"Request Failed" in body, "delete without credentials: %d %r" % (status, body))
    check(len(service.sql("SELECT * FROM DEMO__APPLDATA")) == 2, "table unchanged")

    status, _, body = form(service, "action=start&table=DEMO.APPLDATA&xsl=x.xsl&" + credentials)
    check(status == 200, "form select: %d %r" % (status, body))
    text = body.decode()
    check('<?xml-stylesheet type="text/xsl" href="x.xsl" ?>' in text, "style sheet line in %s" % text)
    check("<First_Name>Alice</First_Name>" in text and "Bob" in text, "rows in %s" % text)
    check(USERS["q"] not in text, "password echoed: %s" % text)

    bad = "action=start&table=DEMO.APPLDATA&userid=q&password=nope"
    status, _, body = form(service, bad)
    check(status == 401 and b"Request Failed" in body, "wrong password: %d %r" % (status, body))

    status, _, body = form(service, "action=start&table=DEMO.APPLDATA&" + credentials + "&filter=" +
                           urllib.parse.quote('FIRST;EQ;x" OR "1"="1'))
    check(status == 200 and b"Alice" not in body and b"Bob" not in body, "injected filter matched: %r" % body)

    status, _, body = form(service, "action=login&userid=q&password=" + USERS["q"])
    check(status == 200 and b"Default page" in body, "form login: %d" % status)
    status, _, body = form(service, "action=login&userid=q&password=wrong")
    check(status == 401 and b"Invalid user ID or password." in body, "failed login: %d" % status)
    status, _, body = form(service, "action=login&userid=" + "u" * 17 + "&password=x")
    check(status == 401, "17-character user id: %d" % status)


def hub_list(service):
    hub_file = os.path.join(service.html, "yszxhubs.xml")
    with open(hub_file, "rb") as f:
        original = f.read()
    add = "action=addhub&zhxname=HUB1&servicename=s2&aliasname=" + urllib.parse.quote("a<b")
    status, _, body = form(service, add)
    check(status == 401 and b"Error 401" in body, "addhub without credentials: %d" % status)
    status, _, _ = form(service, add + "&userid=q&password=" + USERS["q"])
    check(status == 401, "addhub by a query user: %d" % status)
    with open(hub_file, "rb") as f:
        check(f.read() == original, "hub file changed by a refused add")

    status, _, body = form(service, add + "&userid=w&password=" + USERS["w"])
    check(status == 200 and b"Default page" in body, "addhub: %d %r" % (status, body[:100]))
    with open(hub_file, "rb") as f:
        text = f.read()
    document = xml.dom.minidom.parseString(text)  # well formed
    aliases = [a.firstChild.data for a in document.getElementsByTagName("Alias")]
    check(aliases == ["h1", "a<b"], "aliases %r" % aliases)
    backup = os.path.join(service.html, "_yszxhubs.xml~")
    with open(backup, "rb") as f:
        check(f.read() == original, "backup holds the previous file")
    # The new hub serves under its own service name. Until its server is
    # routed, the first server answers the path (with its default file's
    # "not found" page): wait for the new hub's own answer.
    status, _, body = poll(
        lambda: (lambda r: r if r[0] == 200 and b"Web services index" in r[2] else None)(
            service.get("/s2/index.html")),
        what="the new hub answering with its file")

    status, _, body = form(service, "action=delhub&DelHubList=%232&userid=w&password=" + USERS["w"])
    check(status == 200, "delhub: %d %r" % (status, body[:100]))
    with open(hub_file, "rb") as f:
        document = xml.dom.minidom.parseString(f.read())
    aliases = [a.firstChild.data for a in document.getElementsByTagName("Alias")]
    check(aliases == ["h1"], "after delhub %r" % aliases)
    status, _, _ = form(service, "action=delhub&DelHubList=%231")
    check(status == 401, "delhub without credentials: %d" % status)


def oversized(service):
    c = http.client.HTTPConnection("127.0.0.1", service.port, timeout=10)
    c.request("POST", "/s1/", body=b"x" * 5000, headers={"Content-Type": "text/xml"})
    r = c.getresponse()
    r.read()
    c.close()
    check(r.status == 413, "oversized post: %d" % r.status)
    status, _, _ = service.get("/s1/")
    check(status == 200, "the server goes on after 413")


def main():
    with Service(env={"YWE_MAX_ENTITY": "4096"}) as service:
        static_files(service)
        forms(service)
        hub_list(service)
        oversized(service)
        code = service.stop(timeout=10)
        check(code == 0, "exit code %s\n%s" % (code, service.log()))
        trace = service.trace()
        check("Listening for requests for h1" in trace, "trace at 0xff was written")
        for secret in USERS.values():
            check(secret not in trace, "password %s in the trace" % secret)
    print("websvc_http_e2e: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
