#!/usr/bin/env python3
"""Start-up scenarios of the Java bridge, one process each: runs the start-up
driver with the scenario's settings and checks its exit code, its output and
the flow trace it wrote to QTR1_TRACE_FILE.

Usage: sjni_scenarios.py SCENARIO DRIVER JAVA_HOME TEST_LIB PRODUCT_LIB FAKE_HOMES
"""
import os
import subprocess
import sys
import tempfile

CLASS_PATH_FILES = ["armjbridge.jar", "armjbridge4.jar", "mx4j.jar", "wzkel.jar", "wzlog.jar",
                    "wzrep.jar", "wzvob.jar", "wzall.jar", "yz6com.jar", "yz6_l10n.jar",
                    "yz6_l10n_ls.jar"]
CANDIDATES = ["/lib/server/", "/jre/lib/server/", "/lib/client/", "/jre/lib/client/"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def texts(trace_file):
    """The message texts of the trace lines: '<time> <thread> <unit> <function>: <text>'."""
    out = []
    with open(trace_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.rstrip("\n").split(" ", 4)
            out.append(parts[4] if len(parts) == 5 else line.rstrip("\n"))
    return out


def run(driver, env_extra, work):
    trace = os.path.join(work, "trace.log")
    record = os.path.join(work, "record.log")
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("YZ6_", "JAVA_HOME", "QTR1_"))}
    env.update({"QTR1_TRACE": "0x91", "QTR1_TRACE_FILE": trace, "YZ6_TEST_RECORD": record,
                "YZ6_TEST_BASE_DIR": os.path.join(work, "base")})
    env.update(env_extra)
    proc = subprocess.run([driver], env=env, cwd=work, capture_output=True, text=True,
                          timeout=120)
    lines = texts(trace) if os.path.exists(trace) else []
    recorded = []
    if os.path.exists(record):
        with open(record, encoding="utf-8") as f:
            recorded = f.read().splitlines()
    return proc, lines, recorded


def index_of(lines, text, start=0):
    for i in range(start, len(lines)):
        if lines[i] == text:
            return i
    return -1


def in_order(lines, expected):
    at = 0
    for text in expected:
        found = index_of(lines, text, at)
        if found < 0:
            return text
        at = found + 1
    return None


def startup(driver, java_home, test_lib, work):
    options_file = os.path.join(work, "options.txt")
    with open(options_file, "wb") as f:
        f.write(b"-Dyz6.t=a\r\n\r\n-Dyz6.u=b\r\n")
    proc, lines, recorded = run(driver, {
        "YZ6_JAVA_HOME": java_home, "YZ6_CLASSPATH": test_lib,
        "YZ6_JVM_OPTIONS": "-Xmx256m -Xms64m -XX:+UseBiasedLocking -Dyz6.Password=hunter2",
        "YZ6_JVM_OPTIONS_FILE": options_file,
        "YZ6_TEST_SCRIPT": os.path.join(work, "none.txt")}, work)
    check(proc.returncode == 0, f"exit code {proc.returncode}")
    base = os.path.join(work, "base")
    jars = [(base if name == "wzall.jar" else test_lib) + "/" + name for name in CLASS_PATH_FILES]
    class_path = ":".join([java_home, test_lib] + jars)
    expected = [
        "Loading Java Virtual Machine...", f"Java Home: {java_home}", "DLL's Loaded",
        f"Loading YZ2 Jars from classpath<{test_lib}>", f"JAR Path<{class_path}>",
        "Calling JNI_CreateJavaVM with 14 arguments",
        f"JVM option[0] -Djava.class.path={class_path}", "JVM option[1] vfprintf",
        "JVM option[2] -Xrs"]
    missing = in_order(lines, expected)
    check(missing is None, f"trace lacks (in order) {missing!r}")
    lib_path = [l for l in lines if l.startswith("JVM option[3] -Djava.library.path=")]
    check(len(lib_path) == 1 and lib_path[0].startswith(f"JVM option[3] -Djava.library.path={base}:")
          and lib_path[0].endswith(":" + test_lib) and f"{java_home}/jre/bin" in lib_path[0],
          f"library path option {lib_path}")
    expected = [
        f"JVM option[4] -Dqvma.base.dir={base}",
        "JVM option[5] -Dqvma.config.dir=/etc/yz6/agtqorm6/",
        f"JVM option[6] -Dqvma.lib.dir={test_lib}", "JVM option[7] -Dqvma.product.code=Z6",
        "JVM option[8] -Xmx256m", "JVM option[9] -Xms64m", "JVM option[10] -XX:+UseBiasedLocking",
        "JVM option[11] -Dyz6.Password=********", "JVM option[12] -Dyz6.t=a",
        "JVM option[13] -Dyz6.u=b", "_pCreateJava completed with return code 0",
        "Called init successfully.", "runInitialization completed with return code 0",
        "Called start successfully.", "Shutting java agent...", "Called shutdown successfully.",
        "Unloading Java Virtual Machine..."]
    missing = in_order(lines, expected)
    check(missing is None, f"trace lacks (in order) {missing!r}")
    check(not any("hunter2" in l for l in lines), "the password option shows its value")
    # The VM's warning comes through the vfprintf hook into the trace. HotSpot
    # 17 writes only the warning's head through the hook; its body goes to
    # standard error with the C library's own vfprintf.
    head = " VM warning:"
    check(any(l.rstrip().endswith(head) for l in lines), "the VM warning is not in the trace")
    check(head not in proc.stderr, f"VM warning head on standard error: {proc.stderr!r}")
    expected = ["init yz6.t=a product=Z6", "property AgentConfigDir=/etc/yz6/agtqorm6/",
                "property AgentType=Tarnix for Mimetic Response Time", "property YZ6MAXTHREADS=4",
                "start", "action user=admin parameter=0 command=YZ6 run script", "shutdown"]
    missing = in_order(recorded, expected)
    check(missing is None, f"test side did not record {missing!r}: {recorded}")
    check("workers=111111\n" in proc.stdout and "start=0\n" in proc.stdout
          and "action=0\n" in proc.stdout
          and "messages=0\n" in proc.stdout, f"driver output {proc.stdout!r}")


def product_max_options(driver, java_home, product_lib, work):
    options_file = os.path.join(work, "options.txt")
    with open(options_file, "w") as f:
        f.write("-Dyz6.t=a\n")
    pieces = " ".join(f"-Dp{i}={i}" for i in range(1, 26))
    proc, lines, _ = run(driver, {
        "YZ6_JAVA_HOME": java_home, "YZ6_CLASSPATH": product_lib,
        "YZ6_JVM_OPTIONS": pieces, "YZ6_JVM_OPTIONS_FILE": options_file}, work)
    check(proc.returncode == 0, f"exit code {proc.returncode}")
    check(lines.count("MAX_JVM_OPTIONS [32] exceeded. No more JVM options can be added.") == 1,
          "no single MAX_JVM_OPTIONS line")
    check("Calling JNI_CreateJavaVM with 32 arguments" in lines, "not 32 options")
    check("JVM option[8] -Dp1=1" in lines and "JVM option[31] -Dp24=24" in lines,
          "the 24 pieces are not options 8 to 31")
    check(not any("-Dp25" in l or "-Dyz6.t" in l for l in lines),
          "the 25th piece or the file was added")
    # The product side: init/start/shutdown succeed, take actions are refused
    # as an invalid script type, workers yield no rows, the log waits for shutdown.
    for want in ["workers=111111\n", "start=0\n", "action=504\n", "realm=1,1,0\n", "report events=1,1,0\n",
                 "messages=0\n", "events=0\n"]:
        check(want in proc.stdout, f"driver output lacks {want!r}: {proc.stdout!r}")
    check("Called shutdown successfully." in lines, "product shutdown failed")


def init_fails(driver, java_home, test_lib, work):
    script = os.path.join(work, "script.txt")
    with open(script, "w") as f:
        f.write("init 0\n")
    proc, lines, recorded = run(driver, {
        "YZ6_JAVA_HOME": java_home, "YZ6_CLASSPATH": test_lib, "YZ6_TEST_SCRIPT": script}, work)
    check(proc.returncode == 1, f"exit code {proc.returncode}")
    missing = in_order(lines, ["Error: Java initialization code failed",
                               "runInitialization completed with return code 1", "Exiting ..."])
    check(missing is None, f"trace lacks (in order) {missing!r}")
    check(recorded[:1] == ["init yz6.t=~ product=Z6"] and "start" not in recorded,
          f"test side record {recorded}")


def no_libjvm(driver, work):
    home = os.path.join(work, "emptyhome")
    os.makedirs(home)
    proc, lines, _ = run(driver, {"YZ6_JAVA_HOME": home}, work)
    check(proc.returncode == 1, f"exit code {proc.returncode}")
    expected = [f"libjvm not found at {home}{c}libjvm.so" for c in CANDIDATES]
    expected += [f"Loading {home}/jre/lib/client/libjvm.so", "Cannot initialize Java environemnt"]
    missing = in_order(lines, expected)
    check(missing is None, f"trace lacks (in order) {missing!r}")
    path_line = [l for l in lines if l.startswith("Library path PATH set to PATH=")]
    check(len(path_line) == 1 and path_line[0].endswith(f":{home}/jre/bin"),
          f"library path line {path_line}")
    # The one line that ends the agent names every path searched.
    check(lines[-1:] and lines[-1].startswith("Tarnix Agent exiting ...: ")
          and all(f"{home}{c}libjvm.so" in lines[-1] for c in CANDIDATES),
          f"last line {lines[-1:]}")
    check("DLL's Loaded" not in lines, "went on after the failed load")


def no_create(driver, fakes, work):
    home = os.path.join(fakes, "nocreate")
    proc, lines, _ = run(driver, {"YZ6_JAVA_HOME": home}, work)
    check(proc.returncode == 1, f"exit code {proc.returncode}")
    missing = in_order(lines, [f"Loading {home}/lib/server/libjvm.so", "DLL's Loaded",
                               "Error: JNI_CreateJavaVM failed", "Exiting ..."])
    check(missing is None, f"trace lacks (in order) {missing!r}")
    check(not any(l.startswith("Calling JNI_CreateJavaVM") for l in lines), "called a VM")


def create_fails(driver, fakes, work, folder, not_found):
    home = os.path.join(fakes, folder)
    proc, lines, _ = run(driver, {"YZ6_JAVA_HOME": home,
                                  "YZ6_JVM_OPTIONS": "-Dyz6.dbpassword=hunter2"}, work)
    check(proc.returncode == 1, f"exit code {proc.returncode}")
    found = [l for l in lines if l.startswith("libjvm not found at")]
    check(found == [f"libjvm not found at {home}{c}libjvm.so" for c in CANDIDATES[:not_found]],
          f"not-found lines {found}")
    library = home + CANDIDATES[not_found] + "libjvm.so"
    expected = [f"Loading {library}", "DLL's Loaded", "_pCreateJava completed with return code -1",
                "Error: Calling CreateJavaVM failed. rc=-1", "JVM options"]
    expected += [l for l in lines if l.startswith("JVM option[")][:9]
    expected += ["Exiting ..."]
    missing = in_order(lines, expected)
    check(missing is None, f"trace lacks (in order) {missing!r}")
    error_options = lines[index_of(lines, "JVM options") + 1:]
    check([l.split(" ")[1] for l in error_options[:9]] ==
          [f"option[{i}]" for i in range(9)], f"error option lines {error_options[:9]}")
    check("JVM option[8] -Dyz6.dbpassword=********" in error_options, "option 8 not masked")
    check(not any("hunter2" in l for l in lines), "password shown")
    check(f"FAKE PATH=" in proc.stdout and proc.stdout.strip().endswith(
        f":{home}{CANDIDATES[not_found]}:{home}/jre/bin"), f"PATH seen {proc.stdout!r}")


def main():
    scenario, driver, java_home, test_lib, product_lib, fakes = sys.argv[1:7]
    with tempfile.TemporaryDirectory() as work:
        if scenario == "startup":
            startup(driver, java_home, test_lib, work)
        elif scenario == "product_max_options":
            product_max_options(driver, java_home, product_lib, work)
        elif scenario == "init_fails":
            init_fails(driver, java_home, test_lib, work)
        elif scenario == "no_libjvm":
            no_libjvm(driver, work)
        elif scenario == "no_create":
            no_create(driver, fakes, work)
        elif scenario == "create_fails":
            create_fails(driver, fakes, work, "refuses", 0)
        elif scenario == "third_candidate":
            create_fails(driver, fakes, work, "client", 2)
        else:
            failures.append(f"unknown scenario {scenario}")
        if failures:
            trace = os.path.join(work, "trace.log")
            if os.path.exists(trace):
                with open(trace) as f:
                    sys.stderr.write(f.read()[-6000:])
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
