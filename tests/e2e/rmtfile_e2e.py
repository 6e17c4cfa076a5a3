"""yqza610 in the console: the remote file table serves a provider
application's definition files as the hub server would fetch them. A fake
provider brings an application online, so that the agent writes its
attribute, catalog and object-definition files; a console OPEN of Q9SRV's
RMTFILE with ORIGINNODE and RMTFILE filters and a SAMPLE returns each file's
lines, in order. Malformed origin nodes set the request's error flag and
never name a file outside the agent's folder, and a link planted at a
definition file's name is not read through."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import agentrun  # noqa: E402
import hubpeer  # noqa: E402

APPL = "RMTAPP"
KEY = "RMT"
GROUP = "DISKS"
SOURCE = "src1"
ATTRS = [("@NAME", "D", 16, "Disk name"), ("USED", "G", 4, "Bytes used"),
         ("STATE", "D", 8, "State of the disk")]
POLL = 30
OUTSIDE = "outside the agent folder"


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def parse_row(line):
    return {name: unescape(value) for name, value in agentrun.parse_row(line).items()}


class RemoteFileTable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        # The agent's folder is a subfolder, so that files planted beside
        # it are outside the folder the table may read from.
        self.folder = os.path.join(self.tmp.name, "agent")
        os.mkdir(self.folder)
        # Storage level (0x02) traces every file the table opens.
        self.agent = agentrun.started(self, self.folder, trace="0x92")

    def poll(self, what, produce, timeout=POLL):
        return self.agent.poll(what, produce, timeout)

    def online(self):
        """The application online; the subnode name its provider sees."""
        peer = hubpeer.HubPeer(self.agent.hub_port)
        self.addCleanup(peer.close)
        self.assertEqual(0, peer.register(APPL, "Remote file application", [
            {"name": GROUP, "help": "Disk usage", "type": "P", "ttl": 300,
             "register": hubpeer.register_text(ATTRS)}]))
        status, _ = peer.online(APPL, GROUP, SOURCE)
        self.assertEqual(0, status)

        def node():
            answer = self.agent.command("SUBNODES")
            names = [l.split()[1] for l in answer
                     if l.startswith("SUBNODE ") and " state=registered" in l]
            return next((n for n in names if n.startswith(SOURCE + ":")), None)
        return self.poll("subnode registered", node)

    def fetch(self, origin, selector):
        """(rows, answer of a second sample) of one request."""
        opened = self.agent.command('OPEN RMTFILE where="ORIGINNODE EQ %s" where="RMTFILE EQ %s"'
                                    % (origin, selector))
        self.assertTrue(opened[-1].startswith("OK "), opened)
        handle = opened[-1].split()[1]
        try:
            answer = self.agent.command("SAMPLE %s" % handle)
            again = self.agent.command("SAMPLE %s" % handle)
        finally:
            self.assertEqual(["OK"], self.agent.command("CLOSE %s" % handle))
        return agentrun.answer_rows(answer, parse_row), again

    def opened(self):
        """The folders of the files the table opened, in order."""
        return [os.path.dirname(os.path.realpath(line.split("> opened")[0].rsplit(" <", 1)[1]))
                for line in self.agent.trace() if "rmtfile @" in line and "> opened" in line]

    def test_definition_files_served_in_order(self):
        node = self.online()
        release = node[-2:]
        cases = [("*ATTR", "ATR"), ("*CAT", "CAT"), ("*ODI", "ODI")]
        for selector, kind in cases:
            with self.subTest(selector=selector):
                path = os.path.join(self.folder, KEY + kind + release)
                self.poll("%s written" % path, lambda: os.path.exists(path))
                with open(path, encoding="utf-8") as f:
                    content = f.read()
                self.assertGreater(content.count("\n"), 1, path)

                rows, again = self.fetch(node, selector)
                self.assertGreater(len(rows), 0)
                for row in rows:
                    self.assertEqual(node, row["originnode"])
                    self.assertEqual(selector, row["rmtfile"])
                # Each row holds whole lines joined by line feeds, the rows
                # follow the file in order, and together they hold all of
                # it; the console shows a row's text without its trailing
                # blanks, so those may be missing before a row's end.
                at = 0
                for row in rows:
                    text = row.get("filerow") or row.get("filerowU8", "")
                    self.assertTrue(content.startswith(text, at), (at, text))
                    end = content.index("\n", at + len(text))
                    self.assertEqual("", content[at + len(text):end].strip(" "), (at, text))
                    at = end + 1
                self.assertEqual(len(content), at, "rows end before the file")
                # A demand request reads the file again on its next sample.
                self.assertEqual(answer_count(again), len(rows))
        # Two samples of each file, all in the agent's folder.
        self.assertEqual([os.path.realpath(self.folder)] * 6, self.opened())
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())

    def test_malformed_origin_nodes_read_nothing(self):
        node = self.online()
        release = node[-2:]
        # Files named as a path out of the agent's folder would name them.
        for kind in ("ATR", "CAT", "ODI"):
            with open(os.path.join(self.tmp.name, kind + release), "w") as f:
                f.write(OUTSIDE + "\n")
        cases = [
            ("src1:../x" + release, "*ODI"),     # prefix "../"
            ("src1:../x" + release, "*ATT"),
            ("src1:/../" + release, "*CAT"),
            ("src1:..." + release, "*ODI"),
            ("src1" + KEY + release, "*ATT"),   # no source name before a ":"
            (":" + KEY + release, "*ATT"),
            ("src1:", "*ATT"),
            ("src1:" + KEY + "x", "*ATT"),      # no release
            ("src1:" + KEY + "xx" + release, "*XYZ"),
            ("src1:ZZZxx" + release, "*ATT"),   # no such application
        ]
        for origin, selector in cases:
            with self.subTest(origin=origin, selector=selector):
                rows, again = self.fetch(origin, selector)
                self.assertEqual([], rows)
                # The error flag stays set: the next sample does nothing.
                self.assertEqual(["OK 0"], again)
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())
        self.assertFalse(any(OUTSIDE in line for line in self.agent.trace()))
        self.assertEqual([], self.opened())
        self.assertTrue(self.agent.traced("is not valid"))
        self.assertTrue(self.agent.traced("Error: sourceName was NULL."))
        self.assertTrue(self.agent.traced("Error: RMTFILE <*XYZ> not recognized"))

    def test_a_link_planted_at_a_definition_file_is_not_served(self):
        node = self.online()
        release = node[-2:]
        path = os.path.join(self.folder, KEY + "ODI" + release)
        self.poll("%s written" % path, lambda: os.path.exists(path))
        outside = os.path.join(self.tmp.name, "secret")
        with open(outside, "w") as f:
            f.write(OUTSIDE + "\n")
        os.replace(path, path + ".kept")
        os.symlink(outside, path)
        rows, again = self.fetch(node, "*ODI")
        self.assertEqual([], rows)
        self.assertEqual(["OK 0"], again)
        self.assertTrue(self.agent.traced("is a symbolic link"))
        self.assertFalse(any(OUTSIDE in line for line in self.agent.trace()))
        self.assertEqual(["OK"], self.agent.command("SHUTDOWN"))
        self.assertEqual(0, self.agent.wait())


def answer_count(answer):
    assert answer[-1].startswith("OK "), answer
    return int(answer[-1].split()[1])


if __name__ == "__main__":
    unittest.main()
