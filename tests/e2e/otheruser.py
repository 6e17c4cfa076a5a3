"""A second, unprivileged local user for the tests that plant another
user's file. Made with useradd when the tests run as root; otherwise the
caller skips, saying so."""
import os
import pwd
import subprocess
import unittest

NAME = "brenwickprobe"


def other_user():
    """(uid, gid) of the second user; raises unittest.SkipTest when it cannot
    be had (not root, or no useradd)."""
    try:
        entry = pwd.getpwnam(NAME)
        return entry.pw_uid, entry.pw_gid
    except KeyError:
        pass
    if os.geteuid() != 0:
        raise unittest.SkipTest("needs root to create the second user %s" % NAME)
    # Another test may be making it at the same moment; its result counts.
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                    NAME], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    try:
        entry = pwd.getpwnam(NAME)
    except KeyError:
        raise unittest.SkipTest("useradd could not create the second user %s" % NAME)
    return entry.pw_uid, entry.pw_gid


def plant(path, data, mode=0o644):
    """Writes a file at path that the second user owns."""
    uid, gid = other_user()
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    os.chmod(path, mode)
    os.chown(path, uid, gid)
