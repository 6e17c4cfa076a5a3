#!/usr/bin/env python3
"""What ycq_xa writes from a configuration stream: a value that would add
lines to an INI file is refused, the service password is stored encrypted
in a file only its owner reads and printed only scrambled, and every file
gets its mode whatever the umask."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "instconf", "tests"))
from otheruser import other_user  # noqa: E402
from ycq_xa_e2e import HOST, Home, entries  # noqa: E402
from ycq_xa_lifecycle_e2e import VERSIONS, AgentHome  # noqa: E402

STARTUP = "[_WIN32_STARTUP_]\n"
AES = "{AES256:keyfile:a}"
DES = "{DES:none:a}"


def open_to_others(home):
    """The second user may walk down to the files (mkdtemp makes 0700)."""
    os.chmod(home.root, 0o755)
    os.chmod(home.conf, 0o755)


def read_as_other(path):
    uid, gid = other_user()
    return subprocess.run(["cat", path], capture_output=True, user=uid, group=gid, timeout=30)


class LineBreaks(unittest.TestCase):
    BAD = [
        # The stream's escapes, decoded by the parser into line feeds.
        "svcuser\\nInteractWithDesktop=1\\n[Smuggled]\\nKey=1",
        "svcuser\\r\\n[Smuggled]",
        "svc\rKey=1",  # a raw carriage return inside the line
        "svc\x00Key=1",
    ]

    def test_username_that_would_add_lines_is_refused(self):
        h = Home()
        self.addCleanup(h.close)
        for msn, instance, ini in (("x:h:ab", "x", "yabvzm_x.ini"), ("h:ab", "", "yabvzm.ini")):
            good = "INSTANCE=%s\n[s]\nk=1\n%sUsername=svcuser\nPassword=pw\n" % (instance, STARTUP)
            r = h.run("-p", msn, "-pc", "ab", stdin=good)
            self.assertEqual(0, r.returncode, r.stderr)
            with open(h.path(ini)) as f:
                self.assertIn("Account=svcuser\n", f.read())
            before = h.snapshot()
            for bad in self.BAD:
                stream = "INSTANCE=%s\n[s]\nk=2\n%sUsername=%s\nPassword=pw\n" % (instance, STARTUP, bad)
                r = h.run("-p", msn, "-pc", "ab", stdin=stream)
                self.assertEqual(10, r.returncode, (msn, bad, r.stderr))
                self.assertIn(b"The Username of section _WIN32_STARTUP_ holds a line break or NUL: refused",
                              r.stderr)
                self.assertEqual(before, h.snapshot(), (msn, bad))  # nothing written, .cfg included
            with open(h.path(ini)) as f:
                text = f.read()
            self.assertNotIn("Smuggled", text)
            self.assertNotIn("Key=1", text)

    def test_creation_values_that_would_add_lines_are_refused(self):
        cases = [
            ("product INI", dict(), "[Identity]\nBzqVers=Ver620\rInjected=1\nYuzVers=V620\nYuzVRML=062000000\n",
             b"The value of BzqVers in "),
            ("description", dict(desc='<agent description="Demo&#10;[Smuggled]">'
                                      '<section name="s" defaultInstance="yes"/></agent>\n'),
             None, b"The agent's description holds a line break or NUL: refused"),
        ]
        for what, kw, ini, message in cases:
            h = AgentHome(**kw)
            self.addCleanup(h.close)
            if ini is not None:
                with open(h.path("yabvzm.ini"), "w") as f:
                    f.write(ini)
            before = h.snapshot()
            r = h.create("n")
            self.assertEqual(6, r.returncode, (what, r.stderr))
            self.assertIn(message, r.stderr, what)
            self.assertEqual(before, h.snapshot(), what)
            self.assertFalse(os.path.exists(os.path.join(h.tool, "yuzconfg.argv")), what)
        # One-line values: the instance is made.
        h = AgentHome()
        self.addCleanup(h.close)
        r = h.create("n")
        self.assertEqual(0, r.returncode, r.stderr)
        with open(h.path("yabvzm_n.ini")) as f:
            self.assertIn(VERSIONS[0] + "\n", f.read())


class ServicePassword(unittest.TestCase):
    SECRET = "Plain-Secret-42"

    def setUp(self):
        self.h = Home()
        self.addCleanup(self.h.close)
        open_to_others(self.h)

    def test_stored_encrypted_only_for_the_owner_and_printed_scrambled(self):
        h = self.h
        for msn, instance in (("x:h:ab", "x"), ("h:ab", "")):
            name = "%s_ab_%s.cfg" % (HOST, instance)
            stream = "INSTANCE=%s\n[s]\nk=1\n%sUsername=svcuser\nPassword=%s\n" % (instance, STARTUP, self.SECRET)
            r = h.run("-p", msn, "-pc", "ab", stdin=stream)
            self.assertEqual(0, r.returncode, r.stderr)
            data = h.read(name)
            self.assertNotIn(self.SECRET.encode(), data)
            stored = entries(data.decode())[(instance, "_WIN32_STARTUP_", "Password")]
            self.assertTrue(stored.startswith(AES), stored)
            self.assertEqual(self.SECRET, h.qcy("decrypt", stored))
            self.assertEqual(0o600, os.stat(h.path(name)).st_mode & 0o777)
            other = read_as_other(h.path(name))
            self.assertNotEqual(0, other.returncode)
            self.assertEqual(b"", other.stdout)
            # The service settings got the account, never the password.
            ini = "yabvzm_x.ini" if instance else "yabvzm.ini"
            with open(h.path(ini)) as f:
                text = f.read()
            self.assertIn("Account=svcuser\n", text)
            self.assertNotIn(self.SECRET, text)
            got = h.run("-g", msn, "-pc", "ab")
            self.assertEqual(0, got.returncode, got.stderr)
            self.assertNotIn(self.SECRET.encode(), got.stdout)
            shown = entries(got.stdout.decode())[(instance, "_WIN32_STARTUP_", "Password")]
            self.assertTrue(shown.startswith(DES), shown)
            self.assertEqual(self.SECRET, h.qcy("des-decrypt", shown, "ZQV_HNTR"))
            # The printed form put back is the owner's normal round trip.
            r = h.run("-p", msn, "-pc", "ab", stdin=got.stdout.decode())
            self.assertEqual(0, r.returncode, r.stderr)
            self.assertNotIn(self.SECRET.encode(), h.read(name))
        # A file without a secret stays readable by others.
        r = h.run("-p", "y:h:ab", "-pc", "ab", stdin="INSTANCE=y\n[s]\nk=1\n")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(b"INSTANCE=y\n[s]\nk=1\n", read_as_other(h.path("%s_ab_y.cfg" % HOST)).stdout)

    def test_a_password_stored_in_the_clear_before_is_not_printed(self):
        h = self.h
        name = "%s_ab_z.cfg" % HOST
        with open(h.path(name), "w") as f:
            f.write("INSTANCE=z\n[s]\nk=1\n%sUsername=svcuser\nPassword=%s\n" % (STARTUP, self.SECRET))
        got = h.run("-g", "z:h:ab", "-pc", "ab")
        self.assertEqual(0, got.returncode, got.stderr)
        self.assertNotIn(self.SECRET.encode(), got.stdout)
        shown = entries(got.stdout.decode())[("z", "_WIN32_STARTUP_", "Password")]
        self.assertEqual(self.SECRET, h.qcy("des-decrypt", shown, "ZQV_HNTR"))
        # Stored again by any put: encrypted from then on.
        r = h.run("-p", "z:h:ab", "-pc", "ab", stdin="INSTANCE=z\n[s]\nk=2\n")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertNotIn(self.SECRET.encode(), h.read(name))
        self.assertEqual(0o600, os.stat(h.path(name)).st_mode & 0o777)


class Modes(unittest.TestCase):
    def run_with(self, h, mask, *args, stdin=""):
        return subprocess.run([h.exe] + list(args), input=stdin.encode(), capture_output=True,
                              env=h.env(), timeout=60, preexec_fn=lambda: os.umask(mask))

    def test_each_file_gets_its_mode_whatever_the_umask(self):
        for mask in (0o077, 0o000, 0o022):
            h = AgentHome()
            self.addCleanup(h.close)
            os.chmod(h.path("yabvzm.exe"), 0o755)
            r = self.run_with(h, mask, "-p", "-pc", "ab", stdin="INSTANCE=n\n[s]\nA=1\n")
            self.assertEqual(0, r.returncode, r.stderr)
            r = self.run_with(h, mask, "-p", "n:h:ab", "-pc", "ab",
                              stdin="INSTANCE=n\n%sUsername=svcuser\nPassword=pw\n" % STARTUP)
            self.assertEqual(0, r.returncode, r.stderr)
            r = self.run_with(h, mask, "-p", "-pc", "ab", stdin="INSTANCE=\n[basic]\nb=1\n[s]\nk=1\n")
            self.assertEqual(0, r.returncode, r.stderr)
            expected = {
                "yabvzm_n.exe": 0o755, "YABENV_n": 0o644, "yabvzm_n.ini": 0o644,
                "%s_ab_n.cfg" % HOST: 0o600, "%s_ab_n.cfg.lock" % HOST: 0o600,
                "%s_ab.cfg" % HOST: 0o644, "%s_ab_.cfg" % HOST: 0o644,
                "%s_ab.cfg.lock" % HOST: 0o600,
            }
            got = {n: os.stat(h.path(n)).st_mode & 0o777 for n in expected}
            self.assertEqual(expected, got, oct(mask))


if __name__ == "__main__":
    unittest.main(verbosity=2)
