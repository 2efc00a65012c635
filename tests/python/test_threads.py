"""The compiled core called from many Python threads at once: the first calls
of a fresh process (where the core's one-time set-up is made) and many reads
after, of good files and bad, each giving what a read alone gives."""

import os
import subprocess
import sys
import textwrap

import velmor_testdata as td

THREADS = 8

# Eight threads make their first call into the core at the same moment, each
# a few reads; prints one line per distinct outcome.
FIRST_CALLS = textwrap.dedent("""
    import sys, threading
    from velmor.dataset import core
    m = core.module()
    path, entry = sys.argv[1], sys.argv[2]
    go, seen, lock = threading.Barrier(%d), set(), threading.Lock()

    def work():
        go.wait()
        for _ in range(5):
            if entry == "read":
                r = m.read(path)
                got = (len(r["windows"]), float(r["windows"][-1]["panels"][0]["x"].sum()))
            else:
                import velmor
                ds = velmor.read_resu(path)
                got = (ds.sizes["window"], float(ds.b_sensor.sum()))
            with lock:
                seen.add(got)

    threads = [threading.Thread(target=work) for _ in range(%d)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(sorted(seen))
""" % (THREADS, THREADS))


def test_first_calls_on_eight_threads_end(tmp_path):
    resu = td.synth_run(tmp_path, windows=2, nbp=256)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    for entry in ("read", "read_resu"):
        done = subprocess.run([sys.executable, "-c", FIRST_CALLS, str(resu), entry], env=env, capture_output=True,
                              text=True, timeout=60)
        assert done.returncode == 0, done.stderr[-2000:]
        assert done.stdout.count("(") == 1, done.stdout      # one outcome for every read


def test_many_reads_on_eight_threads_give_what_one_gives(tmp_path):
    import threading
    import velmor
    from velmor.dataset import core
    good = td.synth_run(tmp_path / "good", "--wave", "5,1,z", windows=3, nbp=256)
    text = good.read_text().split("\n")
    bad = tmp_path / "bad.resu"
    at = max(i for i, line in enumerate(text) if line == "Number of curves:") + 5     # a data line of the last panel
    bad.write_text("\n".join(text[:at] + ["oops" + text[at][4:]] + text[at + 1:]))

    def outcome(path, whole):
        try:
            if whole:
                ds = velmor.read_resu(path)
                return ("ok", ds.sizes["time"], float(ds.b_sensor.sum()))
            r = core.module().read(str(path))
            return ("ok", len(r["windows"]), float(sum(p["x"].sum() for w in r["windows"] for p in w["panels"])))
        except velmor.ResuFormatError as e:
            return ("error", e.line, e.reason)

    cases = [(path, whole) for path in (good, bad) for whole in (False, True)]
    want = {case: outcome(*case) for case in cases}
    assert want[(bad, True)][0] == "error" and want[(good, True)][0] == "ok", want
    wrong = []

    def work(k):
        for n in range(150):
            case = cases[(k + n) % len(cases)]
            got = outcome(*case)
            if got != want[case]:
                wrong.append((case, got))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not wrong, wrong[:3]
