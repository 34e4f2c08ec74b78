"""Threads on one Bridge: runs and batches go on while another thread
prepares programs that need a larger leveltemp workspace, and every call
keeps the workspace it started with."""

import threading
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import ovira_bridge as ob
from atdb_files import hydrogen

ZONE = dict(temperature_k=1.0e4, density_cm3=1.0e2)
BATCH = dict(temperature_k=[5.0e3, 1.0e4, 2.0e4], density_cm3=1.0e2)
# Level counts above the run's minimum workspace of 5000 entries, so that
# each program prepared replaces the workspace.
GROWING = (5200, 6400, 8000, 10000, 12500)
ROUNDS = 3


def bits(values):
    return numpy.asarray(values, dtype=float).tobytes()


def outcome(result):
    return bits(result.state_results), bits(result.populations)


def batch_outcome(batch):
    return list(batch.status), bits(batch.state_results), bits(batch.populations)


@pytest.fixture(scope="module")
def databases(tmp_path_factory):
    here = tmp_path_factory.mktemp("shared_bridge")
    small = hydrogen(here / "small.fits", 12)
    return small, [hydrogen(here / ("h%d.fits" % n), n) for n in GROWING]


def test_runs_and_batches_keep_their_workspace_while_another_thread_grows_it(bridge, databases):
    small, growing = databases
    with ob.Bridge(bridge.library_path).prepare(small, {1: 1.0}) as alone:
        expected, expected_batch = outcome(alone.run(**ZONE)), batch_outcome(alone.run_batch(**BATCH))

    for _ in range(ROUNDS):
        shared = ob.Bridge(bridge.library_path, leveltemp_capacity=5000)
        done = threading.Event()

        def run_small():
            runs = 0
            with shared.prepare(small, {1: 1.0}) as program:
                while not done.is_set() or runs < 10:
                    assert outcome(program.run(**ZONE)) == expected
                    assert batch_outcome(program.run_batch(**BATCH)) == expected_batch
                    runs += 1
            return runs

        def prepare_growing():
            try:
                for path, levels in zip(growing, GROWING):
                    with shared.prepare(path, {1: 1.0}) as program:
                        assert program.sizes.leveltemp_level_count == levels
                        assert program.run(**ZONE).ok
            finally:
                done.set()

        with ThreadPoolExecutor(2) as pool:
            runner, preparer = pool.submit(run_small), pool.submit(prepare_growing)
            preparer.result()
            assert runner.result() >= 10
        assert shared.leveltemp_capacity == GROWING[-1]
