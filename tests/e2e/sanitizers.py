"""What a program built in a sanitizer tree left in its output. The tests
of the asan and tsan labels run the programs of that tree (SUITE_BIN) and
fail on the first report; in the main tree there is none to find."""
import contextlib
import os

# The first line of a report of each sanitizer.
MARKERS = (
    "WARNING: ThreadSanitizer:",
    "ERROR: ThreadSanitizer:",
    "ERROR: AddressSanitizer:",
    "ERROR: LeakSanitizer:",
    "runtime error:",
)

# Which sanitizer the programs were built with ("", "asan" or "tsan").
SANITIZER = os.environ.get("SUITE_SANITIZER", "")


def slowdown():
    """How many times longer than in the main tree a wait may take."""
    return {"tsan": 6, "asan": 3}.get(SANITIZER, 1)


def first_report(text, lines=30):
    """The first `lines` lines of the first sanitizer report in `text`, or
    None when there is none."""
    at = min((i for i in (text.find(m) for m in MARKERS) if i >= 0), default=-1)
    if at < 0:
        return None
    start = text.rfind("\n", 0, at) + 1
    return "\n".join(text[start:].splitlines()[:lines])


def check_clean(test, text, what="program"):
    """Fails the unittest case `test` with the report when `text` holds one."""
    report = first_report(text)
    if report is not None:
        test.fail("%s reported:\n%s" % (what, report))


@contextlib.contextmanager
def reported(test, output, what="program"):
    """Runs the block; when it fails and `output()` (the program's output so
    far) holds a report, the unittest case `test` fails with the report, as
    the program ended on it (halt_on_error) under the block."""
    try:
        yield
    except Exception:
        report = first_report(output())
        if report is not None:
            test.fail("%s reported:\n%s" % (what, report))
        raise
