import glob
import os
import shutil
import subprocess
import sys
import threading
import warnings

import numpy
import pytest

import ovira_bridge as ob

ABUNDANCES = {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}
ZONES = [{"temperature_k": 5.0e3, "density_cm3": 1.0e2}, {"temperature_k": 3.0e5, "density_cm3": 1.0e9}]
ARRAYS = ("state_results", "thermal_components", "populations", "continuum_diagnostics", "run_statistics")


def same_bits(a, b):
    return numpy.asarray(a, dtype=float).tobytes() == numpy.asarray(b, dtype=float).tobytes()


def assert_same_run(a, b):
    assert (a.status, a.message, a.source_output_counts) == (b.status, b.message, b.source_output_counts)
    for name in ARRAYS:
        assert same_bits(getattr(a, name), getattr(b, name)), name
    for x, y in zip(a.source_outputs, b.source_outputs):
        assert same_bits(x, y)


@pytest.fixture
def database(tmp_path, example_database):
    path = tmp_path / "atdb.fits"
    shutil.copy(example_database, path)
    return str(path)


def test_an_opened_image_runs_as_the_program_it_was_saved_from(bridge, database, tmp_path):
    image = str(tmp_path / "grid.program")
    with bridge.prepare(database, ABUNDANCES) as program:
        program.save(image)
        with ob.open_program(image, bridge) as opened:
            assert (opened.atdb_path, opened.rows) == (database, program.rows)
            assert opened.abundances == program.abundances
            for zone in ZONES:
                assert_same_run(opened.run(**zone), program.run(**zone))


def test_a_damaged_image_is_refused_with_its_reason(bridge, database, tmp_path):
    image = tmp_path / "grid.program"
    with bridge.prepare(database, ABUNDANCES) as program:
        program.save(str(image))
    data = image.read_bytes()
    image.write_bytes(data[:4096])
    with pytest.raises(ob.ProgramImageError) as caught:
        ob.open_program(str(image), bridge)
    assert str(caught.value) == "program image %s: truncated (4096 of %d bytes)" % (image, len(data))


# Each process prepares through the cache and runs one zone.
RACER = """
import sys
sys.path.insert(0, sys.argv[1])
import ovira_bridge as ob
program = ob.Bridge().prepare(sys.argv[2], {1: 1.0, 2: 0.1, 6: 3.7e-4, 8: 6.8e-4, 26: 2.5e-5}, cache_dir=sys.argv[3])
assert program.run(temperature_k=5e3, density_cm3=1e2).ok
"""


def test_processes_racing_for_one_cache_entry_leave_one_good_image(bridge, database, tmp_path):
    cache = tmp_path / "cache"
    python_dir = os.path.join(os.environ.get("OVIRA_SOURCE_DIR", "."), "python")
    racers = [subprocess.Popen([sys.executable, "-c", RACER, python_dir, database, str(cache)]) for _ in range(3)]
    assert [racer.wait(timeout=120) for racer in racers] == [0, 0, 0]
    entries = glob.glob(str(cache / "*.program"))
    assert len(entries) == 1
    assert sorted(os.listdir(cache)) == sorted([os.path.basename(entries[0]),
                                                os.path.basename(entries[0])[:-len(".program")] + ".lock"])
    with bridge.prepare(database, ABUNDANCES) as program, ob.open_program(entries[0], bridge) as opened:
        assert_same_run(opened.run(**ZONES[0]), program.run(**ZONES[0]))


def test_the_tool_prepares_an_image_that_opens(bridge, database, tmp_path, example_database):
    tool = os.environ.get("OVIRA_TOOL")
    if not tool:
        pytest.skip("OVIRA_TOOL is not set")
    image = str(tmp_path / "tool.program")
    params = os.path.join(os.path.dirname(example_database), "params.json")
    done = subprocess.run([tool, "prepare", database, "--params", params, "--out", image],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with ob.open_program(image, bridge) as opened:
        assert opened.atdb_path == database
        assert opened.run(**ZONES[0]).ok


def test_save_writes_through_a_link_and_refuses_what_it_must_not_replace(bridge, database, tmp_path):
    os.mkfifo(str(tmp_path / "fifo"))
    os.symlink("target.program", str(tmp_path / "link.program"))
    with open(database, "rb") as stream:
        database_bytes = stream.read()
    with bridge.prepare(database, ABUNDANCES) as program:
        program.save(tmp_path / "link.program")
        refusals = [(database, "is the database %s; give another file" % database),
                    (str(tmp_path / "fifo"), "is a FIFO; give a regular file"),
                    ("/dev/null", "is a device; give a regular file")]
        for path, reason in refusals:
            with pytest.raises(ob.ProgramImageError) as caught:
                program.save(path)
            assert str(caught.value) == "cannot write program image %s: %s" % (path, reason)
        with pytest.raises(ValueError, match="contains a NUL character"):
            program.save(str(tmp_path / "a\0b"))
    assert os.path.islink(str(tmp_path / "link.program"))
    assert (tmp_path / "target.program").read_bytes()[:8] == b"OVIRAPRG"
    assert not (tmp_path / "a").exists()
    with open(database, "rb") as stream:
        assert stream.read() == database_bytes


def call_promptly(fifo, call):
    """call() on a thread, waited for 10 s: one that blocks opening `fifo`
    fails the test and is released by a writer's open."""
    outcome = {}

    def target():
        try:
            outcome["value"] = call()
        except Exception as error:  # noqa: BLE001 (handed to the test)
            outcome["error"] = error

    thread = threading.Thread(target=target)
    thread.start()
    thread.join(10)
    if thread.is_alive():
        os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        thread.join()
        pytest.fail("blocked on %s" % fifo)
    return outcome


def test_a_fifo_database_with_a_cache_is_refused_at_once(bridge, tmp_path):
    fifo = str(tmp_path / "atdb.fits")
    os.mkfifo(fifo)
    outcome = call_promptly(fifo, lambda: bridge.prepare(fifo, ABUNDANCES, cache_dir=tmp_path / "cache"))
    assert isinstance(outcome.get("error"), ob.PrepareError)
    assert "is a FIFO, not a regular file" in str(outcome["error"])


def test_a_cache_that_cannot_be_used_warns_once_per_process(bridge, database, tmp_path, monkeypatch):
    monkeypatch.setattr(ob.bridge, "_cache_warned", False)
    not_a_directory = tmp_path / "cache"
    not_a_directory.write_text("a file\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for _ in range(2):
            with bridge.prepare(database, ABUNDANCES, cache_dir=not_a_directory) as program:
                assert program.run(**ZONES[0]).ok
    cache_warnings = [w for w in caught if issubclass(w.category, ob.ProgramCacheWarning)]
    assert len(cache_warnings) == 1
    assert str(cache_warnings[0].message).startswith(
        "program cache not used: cannot write program image %s/" % not_a_directory)
    assert cache_warnings[0].filename == __file__
