"""The web service (yszhost test) under requests a hostile client sends:
documents a million elements deep wherever a request carries nested
elements, each answered while the service goes on serving; a two-hub list
whose requests without a service name reach the first hub on every fresh
start; a 1 MB multi-line value with the flow trace on, traced in proportion
to the request."""
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import USERS, Service, check  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")
DEPTH = 1000000
HELD = 65000
STARTS = 20


def logon(user):
    return "<userid>%s</userid><password>%s</password>" % (user, USERS[user])


def deep(depth=DEPTH):
    return "<n>" * depth + "x" + "</n>" * depth


def outcome(text):
    """"fault: TEXT" or "answer" for a complete SOAP answer, else None."""
    if not text.startswith("<?xml") or not text.rstrip().endswith("</SOAP-ENV:Envelope>"):
        return None
    if "<SOAP-ENV:Fault>" in text:
        return "fault: " + text[text.index("<faultstring>") + 13:text.index("</faultstring>")]
    return "answer" if "SOAP-CHK:Success" in text else None


def post(service, body, path="/s1/", timeout=120):
    c = service.connection()
    c.timeout = timeout
    try:
        c.request("POST", path, body=body, headers={"Content-Type": "text/xml"})
        r = c.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        c.close()


def plain_query(service):
    status, text = post(service, (ENVELOPE % ("<QY_Get><table>DEMO.APPLDATA</table>%s</QY_Get>" % logon("q")))
                        .encode(), timeout=60)
    return status == 200 and outcome(text) == "answer" and "<First_Name>Alice</First_Name>" in text


def deep_cases(depth):
    nested = deep(depth)
    get = "<request><QY_Get><table>DEMO.APPLDATA</table><filter>%s</filter>%s</QY_Get></request>"
    return [
        # No credentials: the overrides are turned back into text before any logon.
        ("overrides", "<QY_Thresholds><target>n1</target><overrides>%s</overrides></QY_Thresholds>" % nested),
        ("query filter", "<QY_Get><table>DEMO.APPLDATA</table><filter>%s</filter>%s</QY_Get>" % (nested, logon("q"))),
        ("export sub-request", "<QY_Export>%s<filename>deep.xml</filename>%s</QY_Export>"
         % (logon("w"), get % (nested, logon("q")))),
        ("insert sub-request", "<QY_Export>%s<filename>deep2.xml</filename><insert>%s</insert></QY_Export>"
         % (logon("w"), nested)),
        ("inside a value", "<QY_Get><object>Gr%soup</object>%s</QY_Get>" % (nested, logon("q"))),
    ]


def deep_documents():
    """At 1,000,000 levels, and at 65,000: nearly as many elements as a
    document holds, deeper than a walk that recursed survived."""
    with Service(trace="0x80") as service:
        for depth, (place, body) in [(d, c) for d in (DEPTH, HELD) for c in deep_cases(d)]:
            name = "%s at %d" % (place, depth)
            # Another client's query runs beside the deep one.
            beside = []
            other = threading.Thread(target=lambda: beside.append(plain_query(service)))
            started = time.monotonic()
            other.start()
            status, text = post(service, (ENVELOPE % body).encode())
            other.join(timeout=120)
            took = time.monotonic() - started
            check(service.process.poll() is None, "%s: yszhost ended with %s\n%s"
                  % (name, service.process.returncode, service.log()[-2000:]))
            check(status == 200 and outcome(text) is not None, "%s: %d %s" % (name, status, text[:500]))
            check(beside == [True], "%s: the query beside it was not answered" % name)
            check(plain_query(service), "%s: the next query was not answered" % name)
            print("deep document, %s: %s in %.1f s" % (name, outcome(text)[:60], took))
        check(service.stop(timeout=30) == 0, "exit code after the deep documents")


HUBS = """<?xml version="1.0"?>
<ENTERPRISE>
<HUB>
<ZHX_Name>HUB1</ZHX_Name>
<Service_Name>s1</Service_Name>
<Alias>h1</Alias>
<Access>
<Query><User>q</User></Query>
<Update><User>w</User></Update>
</Access>
</HUB>
<HUB>
<ZHX_Name>HUB1</ZHX_Name>
<Service_Name>s2</Service_Name>
<Alias>h2</Alias>
</HUB>
</ENTERPRISE>
"""


def first_hub_routing():
    """The query user's delete matches no row; the first hub refuses it by
    its access list, the second (without lists) would run it."""
    delete = (ENVELOPE % ("<QY_Get><table>DEMO.APPLDATA</table><action>delete</action>"
                          "<filter>FIRST;EQ;Nobody</filter>%s</QY_Get>" % logon("q"))).encode()
    refused = "fault: Hub User Access List Validation Failed."
    service = Service(trace="0x80")  # started below, once per fresh start
    try:
        with open(os.path.join(service.html, "yszxhubs.xml"), "w") as f:
            f.write(HUBS)
        served = []
        for start in range(STARTS):
            service.start()
            if start == 0:
                status, text = post(service, delete, path="/s2/")
                check(status == 200 and outcome(text) == "answer", "second hub by name: %s" % text[:500])
                status, text = post(service, delete, path="/s1/")
                check(status == 200 and outcome(text) == refused, "first hub by name: %s" % text[:500])
            status, text = post(service, delete, path="//zhx/soap")
            served.append(outcome(text) if status == 200 else "HTTP %d" % status)
            code = service.stop(timeout=30)
            check(code == 0, "start %d: exit code %s" % (start, code))
        wrong = [i for i, s in enumerate(served) if s != refused]
        check(not wrong, "starts %s not served by the first hub: %r" % (wrong, [served[i] for i in wrong]))
        print("path without a service name: first hub in %d of %d fresh starts" % (STARTS - len(wrong), STARTS))
    finally:
        service.close()


def traced_long_value():
    line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ;"
    value = "\n".join([line] * (1024 * 1024 // (len(line) + 1)))
    body = (ENVELOPE % ("<QY_Get><table>DEMO.APPLDATA</table><filter>FIRST;EQ;%s</filter>%s</QY_Get>"
                        % (value, logon("q")))).encode()
    with Service(trace="0x10") as service:
        before = os.path.getsize(service.trace_file) if os.path.exists(service.trace_file) else 0
        started = time.monotonic()
        status, text = post(service, body, timeout=60)
        took = time.monotonic() - started
        check(status == 200 and outcome(text) is not None, "long value: %d %s" % (status, text[:500]))
        check(plain_query(service), "no answer after the long value")
        check(service.stop(timeout=30) == 0, "exit code after the long value")
        grown = os.path.getsize(service.trace_file) - before
        print("1 MB multi-line value, flow trace on: %s in %.2f s, %d bytes of trace for %d bytes posted"
              % (outcome(text)[:40], took, grown, len(body)))
        check(grown < 4 * len(body), "trace of %d bytes for a request of %d" % (grown, len(body)))
        # Generous for a loaded machine; tracing the value whole per chunk took minutes.
        check(took < 10, "the long value took %.1f s" % took)


def main():
    deep_documents()
    first_hub_routing()
    traced_long_value()
    print("websvc_hostile_e2e: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
