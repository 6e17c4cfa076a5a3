"""SOAP posts to the web service hosted by yszhost, from curl and from
http.client: queries, a situation status stored in the hub, the faults a
client meets, and a stop that leaves no password in the trace."""
import hashlib
import os
import subprocess
import sys
import xml.sax.saxutils

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from websvcrun import USERS, Service, check  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")


def soap(method, user=None, password=None, **elements):
    """A SOAP document for `method` with `elements` (a list value repeats)."""
    parts = []
    for name, value in elements.items():
        for v in value if isinstance(value, list) else [value]:
            parts.append("<%s>%s</%s>" % (name, xml.sax.saxutils.escape(v), name))
    if user is not None:
        parts.append("<userid>%s</userid>" % user)
    if password is not None:
        parts.append("<password>%s</password>" % password)
    return (ENVELOPE % ("<%s>%s</%s>" % (method, "".join(parts), method))).encode()


def curl_post(service, body):
    """(status, content type, body) of a POST by curl."""
    out = subprocess.run(["curl", "-s", "-S", "--max-time", "10", "-o", "-", "-w", "\n%{http_code} %{content_type}",
                          "-H", "Content-Type: text/xml", "--data-binary", "@-",
                          "http://127.0.0.1:%d/s1/" % service.port],
                         input=body, capture_output=True, check=True)
    text = out.stdout.decode()
    payload, _, tail = text.rpartition("\n")
    status, _, ctype = tail.partition(" ")
    return int(status), ctype, payload


def fault(service, body):
    status, _, text = service.post("/s1/", body)
    text = text.decode()
    check(status == 200 and "<SOAP-ENV:Fault>" in text, "no fault: %d %s" % (status, text))
    return text[text.index("<faultstring>") + 13:text.index("</faultstring>")]


def queries(service):
    status, ctype, text = curl_post(service, soap("QY_Get", "q", USERS["q"], object="Group"))
    check(status == 200, "curl QY_Get: %d %s" % (status, text))
    check(ctype == "text/xml; charset=utf-8", "content type %r" % ctype)
    for part in ("SOAP-CHK:Success", '<TABLE name="DEMO.APPLDATA">', "<First_Name>", '<Count dt="number">123.45'):
        check(part in text, "%s not in %s" % (part, text))

    c = service.connection()
    body = soap("QY_Get", "q", USERS["q"], table="DEMO.APPLDATA", filter="FIRST;EQ;Bob")
    for i in range(20):
        c.request("POST", "/s1/", body=body, headers={"Content-Type": "text/xml"})
        r = c.getresponse()
        text = r.read().decode()
        check(r.status == 200 and "<First_Name>Bob</First_Name>" in text and "Alice" not in text,
              "keep-alive post %d: %s" % (i, text))
    c.close()

    status, _, text = service.post("/s1/", soap("QY_Get", "q", USERS["q"], table="DEMO.APPLDATA",
                                                filter='FIRST;EQ;x" OR "1"="1'))
    text = text.decode()
    check(status == 200 and "Alice" not in text and "Bob" not in text, "injected filter matched: %s" % text)


def situation_status(service):
    status, _, text = service.post("/s1/", soap("QY_Alert", "w", USERS["w"], name="SIT1", source="src1",
                                                item="item1"))
    text = text.decode()
    check(status == 200 and "SOAP-CHK:Success" in text, "QY_Alert: %s" % text)
    rows = service.sql("SELECT SITNAME, ORIGINNODE, DELTASTAT FROM Q9SRV__TSITSTSH")
    check(len(rows) == 1 and rows[0]["SITNAME"].strip() == "SIT1" and rows[0]["DELTASTAT"] == "Y",
          "stored row %r" % rows)
    status, headers, body = service.get("/s1/?action=start&table=Q9SRV.TSITSTSH&userid=w&password=%s&xsl=x.xsl"
                                        % USERS["w"])
    text = body.decode()
    check(status == 200 and headers.get("content-type") == "text/xml; charset=utf-8", "form GET: %d" % status)
    check('<?xml-stylesheet type="text/xsl" href="x.xsl" ?>' in text, "style sheet line: %s" % text)
    check("<REQUEST" in text and "SIT1" in text, "the row in %s" % text)


def faults(service):
    check(fault(service, (ENVELOPE % "<QY_Nothing/>").encode()) == "Invalid or missing QY method in string.",
          "no method")
    check(fault(service, soap("QY_Get", "q", "wrong", object="Group")) == "ZHX logon validation failed.",
          "wrong password")
    check(fault(service, soap("QY_Get", object="Group")) == "Missing Userid or Password for ZHX validation.",
          "no credentials")
    check(fault(service, soap("QY_Get", "q", USERS["q"], object="Group", hub="nowhere")) == "Invalid Hub Alias.",
          "unknown hub")
    before = service.sql("SELECT * FROM DEMO__APPLDATA")
    text = fault(service, soap("QY_Get", "q", USERS["q"], table="DEMO.APPLDATA", action="delete",
                               filter="FIRST;EQ;Bob"))
    check(text == "Hub User Access List Validation Failed.", "query user's delete: %s" % text)
    check(service.sql("SELECT * FROM DEMO__APPLDATA") == before, "table changed by a refused delete")
    check(fault(service, b"") == "Invalid or missing QY method in string.", "empty post")


def user_changes(service):
    """Another program changes a user on the hub file between two posts on
    one connection: the next post logs on against the new row."""
    c = service.connection()

    def outcome(password):
        c.request("POST", "/s1/", body=soap("QY_Get", "q", password, object="Group"),
                  headers={"Content-Type": "text/xml"})
        r = c.getresponse()
        text = r.read().decode()
        if "SOAP-CHK:Success" in text:
            return "ok"
        return text[text.index("<faultstring>") + 13:text.index("</faultstring>")]

    salt = service.sql("SELECT SALT FROM YHB__USERS WHERE NAME = 'q'")[0]["SALT"]
    check(outcome(USERS["q"]) == "ok", "q before the change")
    new = "changed" + USERS["q"]
    digest = hashlib.sha256((salt + new).encode()).hexdigest()
    service.sql("UPDATE YHB__USERS SET HASH = '%s' WHERE NAME = 'q'" % digest)
    check(outcome(USERS["q"]) == "ZHX logon validation failed.", "old password after the change")
    check(outcome(new) == "ok", "new password after the change")
    old = hashlib.sha256((salt + USERS["q"]).encode()).hexdigest()
    service.sql("UPDATE YHB__USERS SET HASH = '%s' WHERE NAME = 'q'" % old)
    check(outcome(new) == "ZHX logon validation failed.", "new password after the change back")
    check(outcome(USERS["q"]) == "ok", "q after the change back")
    c.close()


def main():
    with Service() as service:
        queries(service)
        situation_status(service)
        faults(service)
        user_changes(service)
        code = service.stop(timeout=10)
        check(code == 0, "exit code %s\n%s" % (code, service.log()))
        trace = service.trace()
        check("Processing request for h1" in trace, "trace at 0xff was written")
        for secret in USERS.values():
            check(secret not in trace, "password %s in the trace" % secret)
    print("websvc_soap_e2e: 1 passed, 0 failed")


if __name__ == "__main__":
    main()
