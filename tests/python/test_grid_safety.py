"""The grid runner's refusals and recoveries: inputs and outputs refused
before any zone runs, one grid per output, results that never mix grids,
Ctrl-C, damaged state and dead workers."""

import collections
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy
import pytest

pandas = pytest.importorskip("pandas")
xarray = pytest.importorskip("xarray")
pytest.importorskip("h5netcdf")

import ovira_bridge as ob  # noqa: E402
from ovira_bridge import grid  # noqa: E402
from ovira_bridge._grid_files import OutputLock  # noqa: E402

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}
SANITIZED = "san" in os.environ.get("LD_PRELOAD", "")
PYTHON_DIR = os.path.join(os.environ.get("OVIRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                          "python")


def zone_table(count=12):
    return pandas.DataFrame({"temperature_k": numpy.geomspace(5.0e3, 1.0e5, count),
                             "density_cm3": numpy.geomspace(10.0, 1.0e6, count)})


def child_environment(**extra):
    return dict(os.environ, PYTHONPATH=PYTHON_DIR, **extra)


@pytest.fixture
def database(tmp_path, example_database, bridge):
    path = tmp_path / "atdb.fits"
    shutil.copyfile(example_database, path)
    return str(path)


@pytest.fixture(scope="module")
def dask_client():
    if SANITIZED:
        pytest.skip("a Dask cluster under a preloaded sanitizer runtime")
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


def write_csv(path, text):
    path.write_text(text)
    return str(path)


# Each case: what to write (zones CSV text or None for the default table),
# the output (a name in tmp_path, or a callable making it), the refusal.
def _fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    return tmp_path / "fifo"


def _directory(tmp_path):
    (tmp_path / "adir").mkdir()
    return tmp_path / "adir"


REFUSALS = {
    "negative cfrac": ("temperature_k,density_cm3,cfrac\n1e4,1e2,0.5\n1e4,1e2,-1\n", None,
                       r"zones.csv: line 3: column 3 \(cfrac\): cfrac below stock OVIRA minimum"),
    "NaN vturbi": ("temperature_k,density_cm3,vturbi\n1e4,1e2,nan\n", None,
                   r"line 2: column 3 \(vturbi\): vturbi must be finite"),
    "infinite electron fraction": ("temperature_k,density_cm3,electron_fraction\n1e4,1e2,inf\n", None,
                                   r"column 3 \(electron_fraction\): electron_fraction must be finite"),
    "blank abundance": ("temperature_k,density_cm3,abundance_8\n1e4,1e2,1e-3\n2e4,1e2,\n", None,
                        r"line 3: column 3 \(abundance_8\): empty cell"),
    "NaN abundance": ("temperature_k,density_cm3,abundance_8\n1e4,1e2,NaN\n", None,
                      r"line 2: column 3 \(abundance_8\): oabund must be finite"),
    "one element twice": ("temperature_k,density_cm3,abundance_08,abundance_8\n1e4,1e2,1e-3,1e-3\n", None,
                          r"column 4 \(abundance_8\): repeated column \(abundance_08"),
    "out of range": ("temperature_k,density_cm3\n1e400,1e2\n", None, r"column 1 \(temperature_k\): out of range"),
    "empty file": ("", None, r"zones.csv: no zones: a zones file is a header line"),
    "header alone": ("temperature_k,density_cm3\n", None, r"zones.csv: no zones: a zones file is a header line"),
    "negative electron fraction": ("temperature_k,density_cm3,electron_fraction\n1e4,1e2,-0.5\n", None,
                                   r"column 3 \(electron_fraction\): must be at least 0"),
    "out is the zones table": (None, "zones.csv", r"is the zones table"),
    "out is the database": (None, "atdb.fits", r"is the database"),
    "out is a link to the database": (None, lambda tmp: _link(tmp, "atdb.fits"), r"is the database"),
    "out is a device": (None, lambda tmp: "/dev/null", r"is a character device"),
    "out is a FIFO": (None, _fifo, r"is a FIFO"),
    "out is a directory": (None, _directory, r"is a directory"),
    "out in a missing directory": (None, "missing/r.nc", r"the directory .*missing does not exist"),
    "out name too long": (None, "r" * 252 + ".nc", r"too long"),
}


def _link(tmp_path, name):
    os.symlink(tmp_path / name, tmp_path / "link.nc")
    return tmp_path / "link.nc"


@pytest.mark.parametrize("runner", ["local", "dask"])
@pytest.mark.parametrize("case", sorted(REFUSALS))
def test_inputs_and_outputs_the_grid_cannot_use_are_refused_before_any_zone(runner, case, database, tmp_path,
                                                                          request, monkeypatch):
    text, out, pattern = REFUSALS[case]
    zones = tmp_path / "zones.csv"
    if text is None:
        zone_table(3).to_csv(zones, index=False)
    else:
        zones.write_text(text)
    before = {path: open(path, "rb").read() for path in (zones, database)}
    if callable(out):
        out = out(tmp_path)
    elif out is not None:
        out = tmp_path / out
    client = request.getfixturevalue("dask_client") if runner == "dask" else None

    def no_zone(*_):
        raise AssertionError("a zone ran")

    monkeypatch.setattr(grid, "_local_results", no_zone)
    monkeypatch.setattr(grid, "_dask_results", no_zone)
    with pytest.raises(grid.GridError, match=pattern):
        grid.run_grid(str(zones), database, abundances=ABUNDANCES, client=client, workers=1, out=out,
                      progress=False)
    assert {path: open(path, "rb").read() for path in before} == before
    assert not [name for name in os.listdir(tmp_path) if name.endswith((".parts", ".lock", ".tmp"))]


def test_a_read_only_directory_is_refused_before_any_zone(database, tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root writes into a read-only directory")
    directory = tmp_path / "ro"
    directory.mkdir()
    directory.chmod(0o500)
    with pytest.raises(grid.GridError, match="cannot create files in"):
        grid.run_grid(zone_table(2), database, abundances=ABUNDANCES, workers=1, out=directory / "r.nc",
                      progress=False)


def test_zones_files_accepted_as_the_tool_accepts_them(database, tmp_path):
    # A byte order mark and blank lines.
    zones = write_csv(tmp_path / "zones.csv", "\ufefftemperature_k,density_cm3\n\n1e4,1e2\n\n2e4,1e3\n")
    assert list(grid.run_grid(zones, database, abundances=ABUNDANCES, workers=1, progress=False).status) == [0, 0]


def test_a_symbolic_link_out_keeps_the_link_and_writes_its_target(database, tmp_path):
    target = tmp_path / "store" / "results.nc"
    target.parent.mkdir()
    target.write_bytes(b"old")
    link = tmp_path / "results.nc"
    os.symlink(target, link)
    grid.run_grid(zone_table(3), database, abundances=ABUNDANCES, workers=1, out=link, progress=False)
    assert os.path.islink(link) and os.readlink(link) == str(target)
    assert xarray.open_dataset(target, engine="h5netcdf").sizes["zone"] == 3
    assert sorted(os.listdir(target.parent)) == ["results.nc"]


def test_a_second_grid_on_the_same_output_is_refused_naming_the_holder(database, tmp_path):
    out = tmp_path / "r.nc"
    lock = OutputLock(str(out))
    try:
        with pytest.raises(grid.GridError, match=r"being written by another grid \(process %d on " % os.getpid()):
            grid.run_grid(zone_table(2), database, abundances=ABUNDANCES, workers=1, out=out, progress=False)
    finally:
        lock.release()
    grid.run_grid(zone_table(2), database, abundances=ABUNDANCES, workers=1, out=out, progress=False)
    assert sorted(os.listdir(tmp_path)) == ["atdb.fits", "r.nc"]


def interrupted_grid(frame, database, out, monkeypatch):
    """Runs the grid in batches of one zone and stops it before the results
    are written: OUT.parts/ holds every zone."""
    monkeypatch.setattr(grid, "MAX_BATCH", 1)

    def stop(*_):
        raise RuntimeError("stopped before writing")

    with monkeypatch.context() as patch:
        patch.setattr(grid, "write_results", stop)
        with pytest.raises(RuntimeError, match="stopped"):
            grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, out=out, progress=False)
    parts = str(out) + ".parts"
    return parts, sorted(name for name in os.listdir(parts) if name.startswith("batch-"))


def counting(monkeypatch):
    computed = []
    make_tasks = grid.make_tasks

    def counting_make_tasks(*args):
        computed.extend(args[7])
        return make_tasks(*args)

    monkeypatch.setattr(grid, "make_tasks", counting_make_tasks)
    return computed


def test_damaged_parts_and_leftovers_are_discarded_with_a_warning_and_recomputed(database, tmp_path, monkeypatch):
    frame = zone_table(8)
    whole = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, progress=False)
    out = tmp_path / "r.nc"
    parts, names = interrupted_grid(frame, database, out, monkeypatch)
    assert len(names) == 8
    with open(os.path.join(parts, names[0]), "r+b") as stream:  # truncated
        stream.truncate(100)
    open(os.path.join(parts, names[1]), "wb").close()  # empty
    open(os.path.join(parts, names[2]), "wb").write(b"not a zip file")  # garbage
    # A part of another grid, under this grid's name.
    other = tmp_path / "other.nc"
    other_parts, other_names = interrupted_grid(zone_table(8) * 1.5, database, other, monkeypatch)
    shutil.copyfile(os.path.join(other_parts, other_names[3]), os.path.join(parts, names[3]))
    open(os.path.join(parts, "batch-000000000099.npz.tmp"), "wb").write(b"half")
    open(str(out) + ".tmp", "wb").write(b"half a results file")
    computed = counting(monkeypatch)
    with pytest.warns(grid.GridFileWarning) as caught:
        resumed = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, out=out, resume=True,
                                progress=False)
    texts = "\n".join(str(w.message) for w in caught)
    for name in names[:4]:
        assert "discarded %s" % os.path.join(parts, name) in texts
    assert "belongs to another grid" in texts and "batch-000000000099.npz.tmp" in texts and "r.nc.tmp" in texts
    assert sorted(computed) == [0, 1, 2, 3]
    assert numpy.array_equal(resumed.populations.values, whole.populations.values, equal_nan=True)
    # A garbage journal, then a corrupt results file: both run the grid again.
    parts, names = interrupted_grid(frame, database, out, monkeypatch)
    open(os.path.join(parts, "grid.json"), "w").write("{garbage")
    computed.clear()
    with pytest.warns(grid.GridFileWarning, match="grid.json"):
        grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, out=out, resume=True, progress=False)
    assert len(computed) == 8
    with open(out, "r+b") as stream:
        stream.truncate(200)
    computed.clear()
    with pytest.warns(grid.GridFileWarning, match="cannot read .*r.nc"):
        again = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, out=out, resume=True, progress=False)
    assert len(computed) == 8
    assert numpy.array_equal(again.populations.values, whole.populations.values, equal_nan=True)


RESUME_SCRIPT = """
import sys
from ovira_bridge import grid
computed = []
make_tasks = grid.make_tasks
grid.make_tasks = lambda *args: computed.extend(args[7]) or make_tasks(*args)
result = grid.run_grid(sys.argv[1], sys.argv[2], abundances={1: 1.0, 2: 0.1}, workers=1, out=sys.argv[3],
                       resume=True, progress=False)
print(len(computed), result.attrs["solver_library_sha256"])
"""


def test_a_solver_library_changed_at_the_same_path_is_never_mixed_in(database, tmp_path):
    solver = ob.Bridge().solver_library
    copies = tmp_path / "solver"
    copies.mkdir()
    copy = copies / os.path.basename(solver)
    shutil.copyfile(solver, copy)
    for name in ("libovira_local_zone.so.1",):
        if not (copies / name).exists():
            os.symlink(copy, copies / name)
    zones = tmp_path / "zones.csv"
    zone_table(4).to_csv(zones, index=False)
    environment = child_environment(LD_LIBRARY_PATH=str(copies))

    def run():
        done = subprocess.run([sys.executable, "-c", RESUME_SCRIPT, str(zones), database, str(tmp_path / "r.nc")],
                              env=environment, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        computed, sha = done.stdout.split()
        return int(computed), sha

    first = run()
    assert first[0] == 4 and first[1] == grid.file_sha256(copy)
    assert run() == (0, first[1])  # the finished file of the same grid
    with open(copy, "ab") as stream:  # a rebuilt solver at the same path
        stream.write(b"\0" * 64)
    changed = run()
    assert changed == (4, grid.file_sha256(copy)) and changed[1] != first[1]


INTERRUPTED_SCRIPT = """
import sys
import numpy, pandas
from ovira_bridge import grid
grid.MAX_BATCH = 1
zones = pandas.DataFrame({"temperature_k": numpy.geomspace(5e3, 1e5, 20000), "density_cm3": 1e4})
grid.run_grid(zones, sys.argv[1], abundances={1: 1.0, 2: 0.1}, workers=2, out=sys.argv[2], progress=False)
"""


def worker_processes(parent):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as stream:
                fields = stream.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == parent and fields[0] != "Z":
            found.append(int(pid))
    return found


def test_ctrl_c_stops_a_local_grid_at_once_and_keeps_the_finished_batches(database, tmp_path):
    out = tmp_path / "r.nc"
    parts = str(out) + ".parts"
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_SCRIPT, database, str(out)], env=child_environment(),
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
    deadline = time.time() + 120
    while time.time() < deadline and not (os.path.isdir(parts) and len(
            [name for name in os.listdir(parts) if name.endswith(".npz")]) >= 10):
        time.sleep(0.02)
    workers = worker_processes(child.pid)
    assert len(workers) == 2
    os.killpg(child.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the whole group
    _, stderr = child.communicate(timeout=20)
    assert child.returncode != 0 and "KeyboardInterrupt" in stderr, stderr
    kept = [name for name in os.listdir(parts) if name.endswith(".npz")]
    assert 10 <= len(kept) < 20000
    assert not out.exists()
    for pid in workers:
        assert not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z"
    for name in kept:
        with numpy.load(os.path.join(parts, name)) as part:
            assert part["status"].tolist() == [0]


def test_a_worker_that_dies_says_which_batch_and_how_to_go_on(database, tmp_path, monkeypatch):
    monkeypatch.setattr(grid, "run_batch", _die_on_zone_three)
    with pytest.raises(grid.GridWorkerError, match=r"a worker process died while running .*zone.* the finished "
                                                   r"batches are kept in .*r.nc.parts: run_grid\(\.\.\., resume=True\)"):
        grid.run_grid(zone_table(6), database, abundances=ABUNDANCES, workers=1, out=tmp_path / "r.nc",
                      progress=False)


def _die_on_zone_three(task):
    from ovira_bridge._grid_worker import run_batch

    if 3 in task["index"]:
        os._exit(9)
    return run_batch(task)


PTY_SCRIPT = """
import numpy, pandas
from ovira_bridge.grid import run_grid
zones = pandas.DataFrame({"temperature_k": numpy.geomspace(5e3, 1e5, 40), "density_cm3": 1e4})
results = run_grid(zones, %r, abundances={1: 1.0, 2: 0.1}, workers=2)
print("zones", results.sizes["zone"], "failed", int(results.status.sum()))
"""


def test_a_script_without_main_guard_runs_on_a_terminal(database, tmp_path):
    script = tmp_path / "grid_script.py"
    script.write_text(PTY_SCRIPT % database)
    main, terminal = pty.openpty()
    child = subprocess.Popen([sys.executable, str(script)], stdin=terminal, stdout=terminal, stderr=terminal,
                             env=child_environment(), close_fds=True)
    os.close(terminal)
    output = b""
    deadline = time.time() + 120
    while time.time() < deadline:
        ready, _, _ = select.select([main], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(main, 4096)
            except OSError:  # the terminal closed with the child
                break
            if not chunk:
                break
            output += chunk
        elif child.poll() is not None:
            break
    os.close(main)
    assert child.wait(timeout=30) == 0, output.decode(errors="replace")
    text = output.decode(errors="replace")
    assert "zones 40 failed 0" in text
    assert "zone/s" in text or "40/40" in text  # the progress bar ran on the terminal


def test_the_progress_bar_says_that_the_results_file_is_being_written(database, tmp_path, capsys, monkeypatch):
    bar_at_write = []
    write = grid.write_results

    def watched_write(dataset, target):
        bar_at_write.append(capsys.readouterr().err.split("\r")[-1])
        write(dataset, target)

    monkeypatch.setattr(grid, "write_results", watched_write)
    grid.run_grid(zone_table(4), database, abundances=ABUNDANCES, workers=1, out=tmp_path / "r.nc", progress=True)
    assert len(bar_at_write) == 1 and "4/4" in bar_at_write[0] and "writing r.nc" in bar_at_write[0], bar_at_write
    last = capsys.readouterr().err.split("\r")[-1]
    assert "4/4" in last and "r.nc written" in last, last


def test_results_follow_the_cf_conventions_and_have_a_gridded_view(database, tmp_path):
    temperatures, densities = numpy.meshgrid([1e4, 2e4, 4e4], [1e2, 1e4])
    frame = pandas.DataFrame({"temperature_k": temperatures.ravel(), "density_cm3": densities.ravel(),
                              "cfrac": 0.5, "abundance_8": 1e-3})
    out = tmp_path / "r.nc"
    grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, out=out, progress=False)
    results = xarray.open_dataset(out, engine="h5netcdf").load()
    assert results.attrs["Conventions"] == "CF-1.8"
    assert results.temperature_k.attrs == {"units": "K", "long_name": "gas temperature"}
    assert results.density_cm3.attrs["units"] == "cm-3"
    assert results.abundance_8.attrs["long_name"].endswith("of element Z=8")
    assert list(results.status.attrs["flag_values"]) == [0, 1]
    for name in results.variables:
        assert results[name].attrs.get("long_name"), name
    assert list(results.state_index.values) == list(range(9))
    if os.environ.get("OVIRA_EXPECT_STANDIN"):
        assert results.state_results_label.dims == ("state_index",)
        assert results.state_results_label.values[0].startswith("gas temperature")
    gridded = results.ovira.gridded()
    assert set(gridded.populations.dims) == {"row", "temperature_k", "density_cm3"}
    assert list(gridded.temperature_k.values) == [1e4, 2e4, 4e4] and list(gridded.density_cm3.values) == [1e2, 1e4]
    one = gridded.sel(temperature_k=2e4, density_cm3=1e4)
    flat = results.isel(zone=int(numpy.flatnonzero((frame.temperature_k == 2e4) & (frame.density_cm3 == 1e4))[0]))
    assert numpy.array_equal(one.populations.values, flat.populations.values, equal_nan=True)
    with pytest.raises(ValueError, match=r"full product of temperature_k \(3 values\) x density_cm3 \(2 values\)"):
        results.isel(zone=[0, 1, 2, 3, 4]).ovira.gridded()


@pytest.mark.parametrize("command, prefix", [
    (["-c", "import ovira_bridge.grid"], "ImportError: "),
    ([os.path.join(os.path.dirname(PYTHON_DIR), "examples", "grid.py")], "grid.py: "),
], ids=["module", "example"])
def test_the_grid_module_names_what_the_interpreter_lacks(command, prefix):
    # Without site-packages the interpreter has no numpy, pandas or xarray.
    done = subprocess.run([sys.executable, "-S", *command], capture_output=True, text=True, timeout=60,
                          env=child_environment())
    assert done.returncode != 0
    assert "No module named" not in done.stderr
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith(prefix + "ovira_bridge.grid needs numpy, pandas, xarray, missing in the interpreter")
    assert "pip install ovira_bridge[grid]" in last and "/usr/bin/python3" in last
    assert "apt install python3-numpy python3-pandas python3-xarray" in last


def test_prepared_program_close_from_another_thread_waits_for_the_run(database):
    program = ob.Bridge().prepare(database, ABUNDANCES)
    outcome = []

    def runs():
        try:
            while True:
                program.run(temperature_k=1e4, density_cm3=1e2)
        except ob.OviraBridgeError as error:
            outcome.append(str(error))

    thread = threading.Thread(target=runs)
    thread.start()
    time.sleep(0.2)
    program.close()
    thread.join(timeout=30)
    assert outcome == ["prepared program is closed"]


def test_a_long_lived_dask_client_prepares_again_when_the_database_changed(database, dask_client, example_database):
    frame = zone_table(4)
    first = grid.run_grid(frame, database, abundances=ABUNDANCES, client=dask_client, progress=False)
    assert (first.status.values == 0).all()
    # Regenerated in place: half-written, then complete again.
    content = open(example_database, "rb").read()
    with open(database, "wb") as stream:
        stream.write(content[: len(content) // 2])
    half = grid.run_grid(frame, database, abundances=ABUNDANCES, client=dask_client, progress=False)
    assert (half.status.values == 1).all()
    time.sleep(0.01)
    with open(database, "wb") as stream:
        stream.write(content)
    again = grid.run_grid(frame, database, abundances=ABUNDANCES, client=dask_client, progress=False)
    assert (again.status.values == 0).all()
    assert numpy.array_equal(again.populations.values, first.populations.values, equal_nan=True)


def test_a_worker_keeps_one_program_per_set_across_grids_that_name_their_own_images(database, bridge, tmp_path,
                                                                                   monkeypatch):
    from ovira_bridge import _grid_worker

    monkeypatch.setattr(_grid_worker, "_WORKER_PROGRAMS", collections.OrderedDict())
    frame = zone_table(4)
    sets = grid.zone_abundances(frame, ob.abundance_vector(ABUNDANCES))
    results = []
    try:
        for name in ("first", "second"):
            tasks = grid.make_tasks(frame, sets, {}, database, bridge.library_path, name, 1, range(len(frame)))
            os.mkdir(tmp_path / name)
            grid._with_images(tasks, bridge, str(tmp_path / name))
            results.append(_grid_worker.run_batch(tasks[0]))
            shutil.rmtree(tmp_path / name)
        assert len(_grid_worker._WORKER_PROGRAMS) == 1
    finally:
        _grid_worker.forget_programs(list(_grid_worker._WORKER_PROGRAMS))
    assert (results[0]["arrays"]["status"] == 0).all()
    assert numpy.array_equal(results[0]["arrays"]["populations"], results[1]["arrays"]["populations"])


def test_a_dask_worker_killed_mid_grid_costs_its_batch_only(database, dask_client, monkeypatch):
    frame = zone_table(400)
    whole = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, progress=False)
    pids = list(dask_client.run(os.getpid).values())
    monkeypatch.setattr(grid, "MAX_BATCH", 4)
    seen = []
    on_batch_calls = grid._dask_results

    def killing(tasks, client, on_batch, bridge):
        def counted(result):
            seen.append(len(result["arrays"]["index"]))
            if len(seen) == 3:
                os.kill(pids[0], signal.SIGKILL)
            on_batch(result)

        on_batch_calls(tasks, client, counted, bridge)

    monkeypatch.setattr(grid, "_dask_results", killing)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        disturbed = grid.run_grid(frame, database, abundances=ABUNDANCES, client=dask_client, progress=False)
    assert sum(seen) == 400
    assert (disturbed.status.values == 0).all()
    assert disturbed.populations.equals(whole.populations)
    assert numpy.array_equal(disturbed.state_results.values, whole.state_results.values)


def test_a_dask_batch_that_fails_on_every_try_marks_its_zones_failed(database, dask_client, monkeypatch):
    make_tasks = grid.make_tasks

    def one_broken_task(*args):
        tasks = make_tasks(*args)
        tasks[0] = dict(tasks[0], library=os.path.join(os.path.dirname(database), "missing.so"))
        return tasks

    monkeypatch.setattr(grid, "make_tasks", one_broken_task)
    results = grid.run_grid(zone_table(8), database, abundances=ABUNDANCES, client=dask_client, progress=False)
    failed = results.status.values == 1
    assert 0 < failed.sum() < 8
    assert all(text.startswith("batch failed on every try: LibraryNotFoundError") and "missing.so" in text
               for text in results.message.values[failed])
    assert (results.status.values[~failed] == 0).all()


def test_a_program_cache_serves_local_and_dask_grids_alike(database, dask_client, tmp_path):
    frame = zone_table(6)
    plain = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=1, progress=False)
    cache = tmp_path / "cache"
    local = grid.run_grid(frame, database, abundances=ABUNDANCES, workers=2, cache_dir=cache, progress=False)
    assert os.listdir(cache)
    dask = grid.run_grid(frame, database, abundances=ABUNDANCES, client=dask_client, cache_dir=cache, progress=False)
    for results in (local, dask):
        assert (results.status.values == 0).all()
        assert numpy.array_equal(results.populations.values, plain.populations.values, equal_nan=True)
        assert numpy.array_equal(results.state_results.values, plain.state_results.values)
