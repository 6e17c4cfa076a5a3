"""Upgrade over what the last version left under umask 000: ycq_xa's
instance INI and ENV files 0666 and a service password in the clear in a
0644 instance file; yszhost's hub list and its backup 0666. The new
programs' ordinary jobs (a get and a put; a start, a served hub list and an
added hub) are not blocked, keep every value, take each too-open file over
with the mode they create it with and say so once, and store the password
encrypted in a 0600 file."""
import os
import stat
import sys
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "instconf", "tests"))
from websvcrun import USERS, Service  # noqa: E402
from ycq_xa_e2e import HOST, entries  # noqa: E402
from ycq_xa_lifecycle_e2e import AgentHome  # noqa: E402

SECRET = "Plain-Secret-42"
AES = "{AES256:keyfile:a}"
STARTUP = "[_WIN32_STARTUP_]\n"
# The instance file as the last version stored it: the password as given.
OLD_CFG = "INSTANCE=z\n[s]\nk=1\nm=two words\n%sUsername=svcuser\nPassword=%s\n" % (STARTUP, SECRET)
# The hub list and its backup as the last version's add left them.
OLD_HUBS = ('<?xml version="1.0"?>\n<ENTERPRISE>\n<HUB>\n<ZHX_Name>HUB1</ZHX_Name>\n<Service_Name>s1</Service_Name>\n'
            '<Alias>h0</Alias>\n<Access>\n<Query><User>q</User></Query>\n<Update><User>w</User></Update>\n'
            '</Access>\n</HUB>\n\n</ENTERPRISE>\n')


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def said(trace, path):
    """How often the trace says that `path` was taken over."""
    return trace.count("%s was open to other users (0666)" % path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class YcqXaUpgrade(unittest.TestCase):
    def test_get_and_put_over_the_last_versions_files(self):
        h = AgentHome()
        self.addCleanup(h.close)
        trace = os.path.join(h.root, "trace.txt")
        # The instance as the last version created it (its INI and ENV bytes
        # are what that version's creation wrote), left with its modes.
        r = h.run("-p", "-pc", "ab", stdin="INSTANCE=z\n[s]\nk=1\n")
        self.assertEqual(0, r.returncode, r.stderr)
        ini, env, cfg = h.path("yabvzm_z.ini"), h.path("YABENV_z"), h.path("%s_ab_z.cfg" % HOST)
        with open(ini, "a") as f:
            f.write("[ServiceAccount]\nAccount=svcuser\n")
        for path in (ini, env):
            os.chmod(path, 0o666)
        with open(cfg, "w") as f:
            f.write(OLD_CFG)
        os.chmod(cfg, 0o644)
        before = {path: read(path) for path in (ini, env)}

        got = h.run("-g", "z:h:ab", "-pc", "ab", QTR1_TRACE_FILE=trace)
        self.assertEqual(0, got.returncode, got.stderr)
        shown = entries(got.stdout.decode())
        self.assertEqual(("1", "two words", "svcuser"),
                         (shown[("z", "s", "k")], shown[("z", "s", "m")], shown[("z", "_WIN32_STARTUP_", "Username")]))
        self.assertEqual(SECRET, h.qcy("des-decrypt", shown[("z", "_WIN32_STARTUP_", "Password")], "ZQV_HNTR"))
        self.assertNotIn(SECRET.encode(), got.stdout)
        # The password is stored encrypted, the file its owner's alone; the
        # other values are kept.
        self.assertEqual(0o600, mode(cfg))
        stored = entries(read(cfg).decode())
        self.assertNotIn(SECRET.encode(), read(cfg))
        self.assertTrue(stored[("z", "_WIN32_STARTUP_", "Password")].startswith(AES))
        self.assertEqual(SECRET, h.qcy("decrypt", stored[("z", "_WIN32_STARTUP_", "Password")]))
        self.assertEqual(("1", "two words", "svcuser"),
                         (stored[("z", "s", "k")], stored[("z", "s", "m")], stored[("z", "_WIN32_STARTUP_", "Username")]))
        # The INI and ENV files: the mode they are created with, the same bytes.
        for path in (ini, env):
            self.assertEqual(0o644, mode(path), path)
            self.assertEqual(before[path], read(path), path)

        # Later jobs: a put and a get; nothing is said again.
        r = h.run("-p", "z:h:ab", "-pc", "ab", stdin="INSTANCE=z\n[s]\nk=2\n", QTR1_TRACE_FILE=trace)
        self.assertEqual(0, r.returncode, r.stderr)
        got = h.run("-g", "z:h:ab", "-pc", "ab", QTR1_TRACE_FILE=trace)
        self.assertEqual(0, got.returncode, got.stderr)
        shown = entries(got.stdout.decode())
        self.assertEqual(("2", "two words"), (shown[("z", "s", "k")], shown[("z", "s", "m")]))
        self.assertEqual(SECRET, h.qcy("des-decrypt", shown[("z", "_WIN32_STARTUP_", "Password")], "ZQV_HNTR"))
        with open(trace, errors="replace") as f:
            text = f.read()
        for path in (ini, env):
            self.assertEqual(1, said(text, path), (path, text[-2000:]))
        self.assertEqual(1, text.count("was stored in the clear: it is now stored encrypted"), text[-2000:])


class YszhostUpgrade(unittest.TestCase):
    def test_start_serve_and_add_over_the_last_versions_hub_list(self):
        service = Service()
        self.addCleanup(service.close)
        hubs = os.path.join(service.html, "yszxhubs.xml")
        backup = os.path.join(service.html, "_yszxhubs.xml~")
        for path in (hubs, backup):
            with open(path, "w") as f:
                f.write(OLD_HUBS)
            os.chmod(path, 0o666)
        service.start()
        for path in (hubs, backup):
            self.assertEqual(0o600, mode(path), path)
            self.assertEqual(OLD_HUBS.encode(), read(path), path)
        # Served under its name, and the listed update user may add a hub.
        status, _, body = service.get("/s1/yszxhubs.xml")
        self.assertEqual((200, OLD_HUBS.encode()), (status, body))
        add = "action=addhub&zhxname=HUB1&servicename=s2&aliasname=m1&userid=w&password=" + \
            urllib.parse.quote(USERS["w"])
        status, _, body = service.get("/s1/?" + add)
        self.assertEqual(200, status, body[:300])
        self.assertIn(b"<Alias>m1</Alias>", read(hubs))
        self.assertIn(b"<Alias>h0</Alias>", read(hubs))
        self.assertEqual(OLD_HUBS.encode(), read(backup))
        for path in (hubs, backup):
            self.assertEqual(0o600, mode(path), path)
        trace = service.trace()
        for path in (hubs, backup):
            self.assertEqual(1, said(trace, path), (path, trace[-2000:]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
