"""Meta requests of the web service over real HTTP: an e-mail to a
loopback SMTP sink, a redirect to a second yszhost, to a plain endpoint and
to a closed port, a dated export file, and the logon that export, redirect
and e-mail need."""
import http.server
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smtpsink import SmtpSink, attachment  # noqa: E402
from websvcrun import USERS, Service, check, free_port, poll  # noqa: E402

ENVELOPE = ('<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">'
            "<SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>")


def logon(user):
    return "<userid>%s</userid><password>%s</password>" % (user, USERS[user])


def get_request(user="q"):
    return "<request><QY_Get><table>DEMO.APPLDATA</table>%s</QY_Get></request>" % logon(user)


def post(service, body, path="/s1/"):
    status, _, answer = service.post(path, (ENVELOPE % body).encode())
    return status, answer.decode("utf-8", "replace")


def mail(service):
    with SmtpSink() as sink:
        body = ("<QY_EMail>%s<server>%s</server><sender>hub@example.com</sender>"
                "<receiver>ops@example.com</receiver><subject>Rows</subject><message>Nightly rows</message>"
                "<attachmenttitle>rows.xml</attachmenttitle>%s</QY_EMail>"
                % (logon("w"), sink.address, get_request() * 3))
        status, answer = post(service, body)
        check(status == 200, "e-mail: %d %s" % (status, answer))
        check(answer.count("<MESSAGE>Nightly rows</MESSAGE>") == 3, "three MESSAGE elements: %s" % answer)
        poll(lambda: len(sink.mails) == 1, what="one mail")
        sender, receivers, message = sink.mails[0]
        check(sender == "<hub@example.com>" and receivers == ["<ops@example.com>"], "envelope %r %r"
              % (sender, receivers))
        check(message["Subject"] == "Rows", "subject %r" % message["Subject"])
        document = attachment(message, "rows.xml")
        check(document is not None and document.count("<MESSAGE>") == 3 and "Alice" in document,
              "attachment: %r" % document)
        check(document in answer, "the attachment is the response document")

        for missing, text in (("server", "Email server name/address missing."),
                              ("sender", "Email sender name missing."),
                              ("receiver", "Email receiver name missing.")):
            parts = {"server": sink.address, "sender": "s@x.org", "receiver": "r@x.org"}
            del parts[missing]
            fields = "".join("<%s>%s</%s>" % (k, v, k) for k, v in parts.items())
            _, answer = post(service, "<QY_EMail>%s%s%s</QY_EMail>" % (logon("w"), fields, get_request()))
            check(text in answer, "missing %s: %s" % (missing, answer))
        for who, text in (("", "Missing Userid or Password for ZHX validation."),
                          (logon("q"), "Hub User Access List Validation Failed.")):
            _, answer = post(service, "<QY_EMail>%s<server>%s</server><sender>s@x.org</sender>"
                                      "<receiver>r@x.org</receiver>%s</QY_EMail>" % (who, sink.address,
                                                                                      get_request()))
            check(text in answer, "refused e-mail: %s" % answer)
        check(sink.connections == 1, "only the first mail connected: %d" % sink.connections)


class PlainAnswer(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = b"<plain>no envelope here</plain>"
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def redirect(service):
    forwarded = ENVELOPE[21:] % ("<QY_Get><table>DEMO.APPLDATA</table>%s</QY_Get>" % logon("q"))
    with Service() as second:
        url = "http://127.0.0.1:%d/s1/" % second.port
        _, answer = post(service, '<QY_Redirect>%s<request endpoint="%s">%s</request></QY_Redirect>'
                         % (logon("w"), url, forwarded))
        check("Alice" in answer and "<TABLE" in answer, "second yszhost's rows: %s" % answer)
        check(answer.count("SOAP-ENV:Body>") == 2, "only its body content is appended: %s" % answer)
        _, answer = post(service, '<QY_Redirect>%s<request endpoint="%s">%s</request></QY_Redirect>'
                         % (logon("q"), url, forwarded))
        check("Hub User Access List Validation Failed." in answer, "query user's redirect: %s" % answer)

    plain = http.server.HTTPServer(("127.0.0.1", 0), PlainAnswer)
    thread = threading.Thread(target=plain.serve_forever, daemon=True)
    thread.start()
    try:
        url = "http://127.0.0.1:%d/x" % plain.server_port
        _, answer = post(service, '<QY_Redirect>%s<request endpoint="%s">%s</request></QY_Redirect>'
                         % (logon("w"), url, forwarded))
        check("<plain>no envelope here</plain>" in answer, "whole answer appended: %s" % answer)
    finally:
        plain.shutdown()
        plain.server_close()

    closed = "http://127.0.0.1:%d/s1/" % free_port()
    _, answer = post(service, '<QY_Redirect>%s<request endpoint="%s">%s</request></QY_Redirect>'
                     % (logon("w"), closed, forwarded))
    check("Unable to redirect SOAP request." in answer and closed in answer, "closed port: %s" % answer)


def export(service):
    _, answer = post(service, "<QY_Export>%s<filename>out_$yymmdd$.xml</filename>%s</QY_Export>"
                     % (logon("w"), get_request()))
    path = os.path.join(service.html, "out_261216.xml")
    check(os.path.exists(path), "dated export file: %s %s" % (os.listdir(service.html), answer))
    with open(path, encoding="utf-8") as f:
        written = f.read()
    check("Alice" in written and written in answer, "export content: %r" % written)
    before = sorted(os.listdir(service.html)), sorted(os.listdir(service.folder))
    for name in ("../x", "/tmp/websvc-meta-x", ".x", "a/b", "yszxhubs.xml"):
        _, answer = post(service, "<QY_Export>%s<filename>%s</filename>%s</QY_Export>"
                         % (logon("w"), name, get_request()))
        check("Unable to open file." in answer, "refused %s: %s" % (name, answer))
    after = sorted(os.listdir(service.html)), sorted(os.listdir(service.folder))
    check(before == after and not os.path.exists("/tmp/websvc-meta-x"), "nothing written: %r" % (after,))
    _, answer = post(service, "<QY_Export>%s<filename>q.xml</filename>%s</QY_Export>"
                     % (logon("q"), get_request()))
    check("Hub User Access List Validation Failed." in answer and
          not os.path.exists(os.path.join(service.html, "q.xml")), "query user's export: %s" % answer)


def main():
    with Service(env={"YGW_TEST_CLOCK": "1797410106", "TZ": "UTC"}) as service:
        mail(service)
        redirect(service)
        export(service)
        check(service.stop() == 0, "yszhost test exit code")
    print("websvc meta e2e: ok")


if __name__ == "__main__":
    main()
