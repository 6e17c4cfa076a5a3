"""A loopback SMTP server for end-to-end tests: accepts mail on a free port
of 127.0.0.1 and keeps every message it received, parsed with the standard
library's email package."""
import email
import email.policy
import socket
import threading


class SmtpSink:
    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.server.settimeout(0.1)
        self.port = self.server.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self.mails = []          # (envelope sender, [receivers], email.message.EmailMessage)
        self.connections = 0
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.stopping = True
        self.thread.join()
        self.server.close()

    def _run(self):
        while not self.stopping:
            try:
                conn, _ = self.server.accept()
            except socket.timeout:
                continue
            with self.lock:
                self.connections += 1
            with conn:
                conn.settimeout(10)
                try:
                    self._serve(conn.makefile("rb"), conn)
                except OSError:
                    pass

    def _serve(self, reader, conn):
        def reply(text):
            conn.sendall((text + "\r\n").encode())

        reply("220 sink ESMTP")
        sender, receivers = None, []
        while True:
            line = reader.readline()
            if not line:
                return
            verb = line[:4].decode("ascii", "replace").upper()
            if verb == "EHLO":
                reply("250-sink\r\n250 8BITMIME")
            elif verb in ("HELO", "RSET", "NOOP"):
                reply("250 OK")
            elif verb == "MAIL":
                sender, receivers = line.split(b":", 1)[1].strip().decode(), []
                reply("250 OK")
            elif verb == "RCPT":
                receivers.append(line.split(b":", 1)[1].strip().decode())
                reply("250 OK")
            elif verb == "DATA":
                reply("354 go ahead")
                data = []
                while True:
                    l = reader.readline()
                    if not l or l in (b".\r\n", b".\n"):
                        break
                    data.append(l[1:] if l.startswith(b".") else l)
                message = email.message_from_bytes(b"".join(data), policy=email.policy.default)
                with self.lock:
                    self.mails.append((sender, receivers, message))
                reply("250 queued")
            elif verb == "QUIT":
                reply("221 bye")
                return
            else:
                reply("502 not implemented")


def attachment(message, name):
    """The decoded text of the attachment named `name`, or None."""
    for part in message.iter_attachments():
        if part.get_filename() == name:
            return part.get_payload(decode=True).decode("utf-8", "replace")
    return None
