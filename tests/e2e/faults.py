"""Faults for the tests that stop or fail a real program at its file-changing
system calls: a SIGKILL or an error (ENOSPC, EIO) injected by strace at the
K-th call of one kind, and a full or read-only folder in a private mount
namespace. Each helper raises unittest.SkipTest where the machine cannot do
it (no strace, not root, no unshare), saying why."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

# The calls through which a program changes what lies on disk.
FILE_CALLS = ("openat", "write", "pwrite64", "writev", "ftruncate", "fsync", "fdatasync",
              "rename", "renameat", "renameat2", "unlink", "unlinkat", "link", "linkat",
              "mkdir", "mkdirat", "fchmod", "close")


def need_strace():
    path = shutil.which("strace")
    if not path:
        raise unittest.SkipTest("strace is not installed: the fault-injection runs are skipped")
    # A container without ptrace gives an error at once; say so.
    probe = subprocess.run([path, "-f", "-qq", "-o", "/dev/null", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        raise unittest.SkipTest("strace cannot trace here: %s"
                                % probe.stderr.decode(errors="replace").strip())
    return path


def _strace(args, call, paths=()):
    cmd = [need_strace(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call]
    for p in paths:
        cmd += ["-P", p]
    return cmd + args


def count_calls(args, calls=FILE_CALLS, paths=(), **kw):
    """Runs args once under strace and returns {call: times made} for the
    calls given (only those the run made). With paths, only calls on those
    paths count (strace -P). kw goes to subprocess.run."""
    fd, out = tempfile.mkstemp(prefix="faults-count-")
    os.close(fd)
    try:
        cmd = [need_strace(), "-f", "-qq", "-c", "-U", "name,calls", "-o", out,
               "-e", "trace=" + ",".join(calls)]
        for p in paths:
            cmd += ["-P", p]
        subprocess.run(cmd + list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       **kw)
        counts = {}
        with open(out) as f:
            for line in f:
                m = re.match(r"\s*([a-z0-9_]+)\s+(\d+)\s*$", line)
                if m and m.group(1) in calls:
                    counts[m.group(1)] = int(m.group(2))
        return counts
    finally:
        os.unlink(out)


def kill_at(args, call, when, paths=(), **kw):
    """Runs args and kills it with SIGKILL at the when-th call of call (1 is
    the first). Returns the subprocess.run result; returncode is -9 or 137
    when the kill came, the program's own when it made fewer calls."""
    return subprocess.run(_strace(["-e", "inject=%s:signal=KILL:when=%d" % (call, when)]
                                  + list(args), call, paths), **kw)


def fail_at(args, call, when, error="ENOSPC", paths=(), every=False, **kw):
    """Runs args with the when-th call of call failing with error (with
    every, that call and each one after it)."""
    spec = "%d+" % when if every else "%d" % when
    return subprocess.run(_strace(["-e", "inject=%s:error=%s:when=%s" % (call, error, spec)]
                                  + list(args), call, paths), **kw)


def was_killed(result):
    return result.returncode in (-9, 137)


def need_private_mounts():
    """A private mount namespace needs root and unshare."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("a full or read-only folder needs root for a private mount namespace")
    if not shutil.which("unshare"):
        raise unittest.SkipTest("unshare is not installed: no private mount namespace")
    probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        raise unittest.SkipTest("no private mount namespace here: %s"
                                % probe.stderr.decode(errors="replace").strip())


def _in_namespace(setup, args, **kw):
    # The mounts live only in the new namespace and vanish with its last
    # process, so nothing is left mounted whatever happens to the test.
    script = setup + ' && exec "$@"'
    return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                           "sh"] + list(args), **kw)


def run_on_full_disk(folder, args, size_kib=512, **kw):
    """Runs args with folder on a tmpfs of size_kib KiB that holds a copy of
    folder's files and is then filled to its last byte. After the run the
    tmpfs's content (the filler aside) replaces folder's, so that the test
    reads what the program left. Returns the subprocess.run result."""
    need_private_mounts()
    stash = tempfile.mkdtemp(prefix="faults-stash-")
    try:
        os.rmdir(stash)
        shutil.copytree(folder, stash, symlinks=True)
        fill = ('cat /dev/zero > "$1/.filler" 2>/dev/null; i=0; '
                'while [ $i -lt 256 ]; do : > "$1/.filler$i" 2>/dev/null || break; i=$((i+1)); done')
        script = ('mount -t tmpfs -o size=%dk,mode=0755 faults "$1" && cp -a "$2"/. "$1"/ && '
                  '{ %s; } && shift 2 && { "$@"; rc=$?; rm -f "%s"/.filler*; '
                  'rm -rf "%s"/* "%s"/.[!.]* 2>/dev/null; cp -a "%s"/. "%s"/; exit $rc; }'
                  % (size_kib, fill, folder, stash, stash, folder, stash))
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                            "sh", folder, stash] + list(args), **kw)
        shutil.rmtree(folder)
        shutil.copytree(stash, folder, symlinks=True)
        return r
    finally:
        shutil.rmtree(stash, ignore_errors=True)


def run_on_read_only(folder, args, **kw):
    """Runs args with folder mounted read-only (a bind mount of itself)."""
    need_private_mounts()
    setup = 'mount --bind "%s" "%s" && mount -o remount,bind,ro "%s"' % (folder, folder, folder)
    return _in_namespace(setup, args, **kw)


def point_jobs():
    """How many fault points to run at once: a run mostly waits (strace
    starting the program, the program's own waits), so two per core the
    process may use, at least 2 and at most 8."""
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:
        cores = os.cpu_count() or 1
    return max(2, min(8, 2 * cores))


def run_points(points, run_one, jobs=None):
    """Calls run_one(point) for every point, up to jobs (default
    point_jobs()) at a time in threads; each call must work in folders of
    its own (its own home, its own temporary folder) and may raise
    AssertionError. Returns the results in the order of points. After every
    started call has ended, the first failure in the order of points is
    raised again, its point named, and the points not yet started are left
    out."""
    from concurrent.futures import ThreadPoolExecutor
    import threading
    failed = threading.Event()

    def guarded(point):
        if failed.is_set():
            return None
        try:
            return run_one(point)
        except BaseException:
            failed.set()
            raise

    with ThreadPoolExecutor(max_workers=jobs or point_jobs()) as pool:
        futures = [pool.submit(guarded, point) for point in points]
    results = []
    for point, future in zip(points, futures):
        error = future.exception()
        if error is not None:
            raise AssertionError("at point %r: %s" % (point, error)) from error
        results.append(future.result())
    return results
