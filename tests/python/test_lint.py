"""ovira_bridge.lint: the library's findings as a DataFrame, with the
options of ``ovira-atdb lint`` and its refusals."""

import math

import pytest

import ovira_bridge as ob
from atdb_files import write_atdb


@pytest.fixture
def faulty_database(tmp_path):
    """H with a 2p level of weight 0, no line down from it and no
    photoionization: L004, R001 and R002 once each."""
    def level(local, energy, weight):
        return (13, 13, [1, 1, local, 0], [energy, weight, 0.0, 13.6])
    return write_atdb(tmp_path / "atdb.fits", [(11, 11, [1], [1.008]), (12, 12, [1], [13.6, 1.008]),
                                               level(1, 0.0, 2.0), level(2, 10.2, 0.0), level(3, 13.6, 1.0)])


def test_findings_with_their_options(bridge, faulty_database):
    frame = ob.lint(faulty_database, bridge=bridge)
    assert list(frame.columns) == ob.LINT_COLUMNS
    assert sorted(frame["rule"]) == ["L004", "R001", "R002"]
    weight = frame[frame["rule"] == "L004"].iloc[0]
    assert (weight["severity"], weight["z"], weight["ion"], weight["level"], weight["record"]) == ("error", 1, 1, 2, 4)
    assert weight["message"] == "statistical weight 0 (second real) is not positive; the lowering uses 1"
    assert frame.attrs["record_count"] == 5 and not frame.attrs["truncated"]
    assert {r["rule"]: r["findings"] for r in frame.attrs["rules"]}["R002"] == 1

    assert sorted(ob.lint(faulty_database, severity="error", bridge=bridge)["rule"]) == ["L004", "R001"]
    assert sorted(ob.lint(faulty_database, select=["R"], bridge=bridge)["rule"]) == ["R001", "R002"]
    assert list(ob.lint(faulty_database, ignore="L004,R", bridge=bridge)["rule"]) == []
    limited = ob.lint(faulty_database, max_findings=1, bridge=bridge)
    assert len(limited) == 1 and limited.attrs["truncated"]


def test_example_is_clean(bridge, example_database):
    frame = ob.lint(example_database, bridge=bridge)
    assert frame.empty, frame.to_string()
    assert len(frame.attrs["rules"]) == 20


@pytest.mark.parametrize("ints", [[], [1]])
def test_a_continuum_short_of_its_integers_is_a_finding_naming_it(bridge, tmp_path, ints):
    path = write_atdb(tmp_path / "atdb.fits", [
        (11, 11, [1], [1.008]), (12, 12, [1], [13.6, 1.008]), (13, 13, [1, 1, 1, 0], [0.0, 2.0, 0.0, 13.6]),
        (13, 13, [1, 1, 2, 0], [13.6, 1.0, 0.0, 13.6]), (49, 3, ints, [13.6, 6.3, 20.4, 1.9])])
    frame = ob.lint(path, select="S004", bridge=bridge)
    assert list(frame["record"]) == [5]
    assert frame["message"][0].startswith("data type 49 record carries %d integer" % len(ints))


def test_refusals(bridge, faulty_database, tmp_path):
    with pytest.raises(ob.ContentsError, match="unknown lint rule 'Q'"):
        ob.lint(faulty_database, select="Q", bridge=bridge)
    with pytest.raises(ValueError):
        ob.lint(faulty_database, severity="fatal", bridge=bridge)
    for name in ("line_tolerance", "threshold_tolerance"):
        for value in (math.nan, math.inf, -0.1):
            with pytest.raises(ValueError, match="%s must be finite and not negative" % name):
                ob.lint(faulty_database, bridge=bridge, **{name: value})
    with pytest.raises(FileNotFoundError):
        ob.lint(tmp_path / "missing.fits", bridge=bridge)
    not_fits = tmp_path / "atdb.fits.txt"
    not_fits.write_text("not a FITS file\n")
    with pytest.raises(ob.ContentsError, match="open atdb.fits"):
        ob.lint(not_fits, bridge=bridge)
