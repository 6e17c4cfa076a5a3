"""The static file server publishes only what another local user could
reach on disk: a file readable by others inside a folder they may not
search (a 0644 file in a 0700 subfolder) is answered as missing, as is a
file below a folder others may not read; no link below the web folder is
followed, so a folder swapped for a link to a public tree is refused. The
second local user checks the disk side of each case (it lists each folder
and reads the file); the owner's ordinary
pages and the hub list are still served."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from otheruser import other_user  # noqa: E402
from websvcrun import Service, other_python  # noqa: E402


def other_can_read(path):
    """True when the second local user can list each folder from the web
    folder down to `path` and read `path`."""
    uid, gid = other_user()
    code = ("import os, sys\n"
            "path = sys.argv[1]\n"
            "folder = os.path.dirname(path)\n"
            "while folder.endswith('HTML') or '/HTML/' in folder:\n"
            "    os.listdir(folder)\n"
            "    folder = os.path.dirname(folder)\n"
            "open(path, 'rb').read()\n")
    r = subprocess.run([other_python(uid, gid), "-c", code, path], user=uid, group=gid, extra_groups=[],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return r.returncode == 0


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class Reach(unittest.TestCase):
    def test_only_what_others_could_reach_on_disk_is_served(self):
        other_user()  # skips, saying so, without root
        outside = tempfile.mkdtemp(prefix="websvc-reach-")
        os.chmod(outside, 0o755)
        try:
            with Service() as service:
                html = service.html
                # Reachable by others down to the web folder, as a published one is.
                os.chmod(service.folder, 0o755)
                os.chmod(html, 0o755)
                layout = {
                    # folder, its mode, the file's mode, served
                    "public": (0o755, 0o644, True),
                    "private": (0o700, 0o644, False),   # the attack: not searchable by others
                    "unlisted": (0o711, 0o644, False),  # searchable, not readable by others
                    "closed": (0o755, 0o640, False),
                }
                for folder, (folder_mode, file_mode, _) in layout.items():
                    os.mkdir(os.path.join(html, folder))
                    write(os.path.join(html, folder, "page.html"), "<p>%s page</p>" % folder, file_mode)
                    os.chmod(os.path.join(html, folder), folder_mode)
                os.mkdir(os.path.join(html, "public", "deeper"), 0o755)
                os.chmod(os.path.join(html, "public", "deeper"), 0o700)
                write(os.path.join(html, "public", "deeper", "page.html"), "<p>deeper page</p>")
                missing = service.get("/s1/none.html")[2]

                for folder, (_, _, served) in layout.items():
                    path = os.path.join(html, folder, "page.html")
                    self.assertEqual(served, other_can_read(path), "disk side of %s" % folder)
                    status, _, body = service.get("/s1/%s/page.html" % folder)
                    if served:
                        self.assertEqual((200, ("<p>%s page</p>" % folder).encode()), (status, body))
                    else:
                        self.assertNotIn(b"page</p>", body, folder)
                        self.assertEqual(missing.replace(b"none.html", ("%s/page.html" % folder).encode()), body, folder)
                # Two levels down, the inner folder closed: also missing.
                self.assertFalse(other_can_read(os.path.join(html, "public", "deeper", "page.html")))
                self.assertNotIn(b"deeper page", service.get("/s1/public/deeper/page.html")[2])

                # A folder swapped for a link to a public tree elsewhere: the
                # target is readable by all, but the link is not followed.
                os.mkdir(os.path.join(outside, "tree"), 0o755)
                write(os.path.join(outside, "tree", "page.html"), "<p>outside page</p>")
                os.rename(os.path.join(html, "public"), os.path.join(html, "public.old"))
                os.symlink(os.path.join(outside, "tree"), os.path.join(html, "public"))
                status, _, body = service.get("/s1/public/page.html")
                self.assertNotIn(b"outside page", body)
                self.assertIn(b"Illegal filename specified", body)
                # A link inside the folder to one of its own pages: not followed either.
                os.symlink(os.path.join(html, "index.html"), os.path.join(html, "alias.html"))
                self.assertIn(b"Illegal filename specified", service.get("/s1/alias.html")[2])

                # The owner's ordinary pages and the hub list (0600) still are.
                with open(os.path.join(html, "index.html"), "rb") as f:
                    self.assertEqual((200, f.read()), service.get("/s1/index.html")[::2])
                os.chmod(os.path.join(html, "yszxhubs.xml"), 0o600)
                status, _, body = service.get("/s1/yszxhubs.xml")
                self.assertEqual(200, status)
                self.assertIn(b"<ENTERPRISE", body.upper())
        finally:
            subprocess.run(["rm", "-rf", outside], check=False)


if __name__ == "__main__":
    unittest.main(verbosity=2)
