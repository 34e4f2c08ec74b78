"""Bad sizes, paths and abundances reach the host as Python exceptions before
any allocation or library call. Each case runs in its own interpreter, so a
crash fails its case instead of the whole session."""

import ctypes
import os
import subprocess

import pytest

from conftest import SOURCE_DIR

CASE_SCRIPT = r"""
import sys
sys.path.insert(0, {python_dir!r})
import ovira_bridge as ob
bridge = ob.Bridge() if {needs_bridge} else None
zone = dict(temperature_k=2.0e4, density_cm3=1.0e4)
database = {database!r}
try:
    {call}
except BaseException as error:
    print(type(error).__name__ + ": " + str(error))
else:
    print("no exception")
"""

BAD_INPUTS = [
    ("bridge.run(database, abundances=[1.0], population_capacity=-1, **zone)", "ValueError: population_capacity"),
    ("bridge.run(database, abundances=[1.0], source_output_capacity=-5, **zone)", "ValueError: source_output_capacity"),
    ("bridge.run(database, abundances=[1.0], error_capacity=-1, **zone)", "ValueError: error_capacity"),
    ("bridge.run(database, abundances=[1.0], global_workspace_size=1 << 40, **zone)",
     "ValueError: global_workspace_size"),
    ("bridge.run(database, abundances=[1.0], population_capacity=2.5, **zone)", "ValueError: population_capacity"),
    ("ob.Bridge(leveltemp_capacity=-1)", "ValueError: leveltemp_capacity"),
    ("bridge.run_records(bridge.init_input(), bridge.init_output(), error_capacity=-3)", "ValueError: error_capacity"),
    ("bridge.run(database + '\\0tail', abundances=[1.0], **zone)", "ValueError: embedded null byte"),
    ("bridge.run('/nonexistent-ovira-dir/atdb.fits', abundances=[1.0], **zone)",
     "FileNotFoundError: [Errno 2] No such file or directory: '/nonexistent-ovira-dir/atdb.fits'"),
    ("bridge.run(database, abundances={10**8: 1.0}, **zone)", "ValueError: atomic number 100000000 outside 1 to 30"),
    ("bridge.run(database, abundances={0: 1.0}, **zone)", "ValueError: atomic number 0 outside 1 to 30"),
    ("bridge.run(database, abundances={'Xx': 1.0}, **zone)", "ValueError: unknown element symbol 'Xx'"),
    ("bridge.run(database, abundances={'Fe': 1.0, 26: 2.0}, **zone)", "ValueError: element 26 given twice"),
    ("bridge.run(database, abundances=[0.0] * 30 + [1.0], **zone)", "ValueError: atomic number 31 outside 1 to 30"),
]


def run_case(call, database, needs_bridge=True):
    script = CASE_SCRIPT.format(python_dir=os.path.join(SOURCE_DIR, "python"), needs_bridge=needs_bridge,
                                database=database, call=call)
    finished = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=120)
    assert finished.returncode == 0, "interpreter died (%d): %s" % (finished.returncode, finished.stderr[-2000:])
    return finished.stdout.strip()


@pytest.mark.parametrize("call, expected", BAD_INPUTS)
def test_bad_input_raises_before_the_call(bridge, example_database, call, expected):
    needs_bridge = not call.startswith("ob.Bridge(")
    assert run_case(call, example_database, needs_bridge).startswith(expected)


def test_element_symbols_and_atomic_numbers_give_the_same_run(bridge, example_database):
    by_symbol = bridge.run(example_database, abundances={"H": 1.0, "he": 0.1, "O": 6.8e-4}, temperature_k=2e4,
                           density_cm3=1e4)
    by_number = bridge.run(example_database, abundances={1: 1.0, 2: 0.1, 8: 6.8e-4}, temperature_k=2e4,
                           density_cm3=1e4)
    assert list(by_symbol.populations) == list(by_number.populations)


def test_element_symbols_are_the_librarys_table(bridge):
    from ovira_bridge import _elements

    symbol = bridge.library.ovira_final_recompute_element_symbol_v1
    symbol.restype = ctypes.c_char_p
    symbol.argtypes = [ctypes.c_int32]
    library_symbols = [symbol(z) for z in range(-1, _elements.MAX_ATOMIC_NUMBER + 3)]
    assert library_symbols == [None, None] + [s.encode() for s in _elements.SYMBOLS] + [None, None]
