"""Finding, loading and declaring libovira_final_recompute."""

import ctypes
import os
from pathlib import Path
from typing import List, Optional, Tuple

from ._records import (ABI_VERSION, BatchResults, FinalRecomputeInput, FinalRecomputeOutput, ProgramSizes, RowLabel,
                       ZoneTable)
from .exceptions import AbiVersionError, LibraryNotFoundError, OviraBridgeError  # noqa: F401 (re-exported)

LIBRARY_ENVIRONMENT = "OVIRA_FINAL_RECOMPUTE_LIBRARY"
SONAME = "libovira_final_recompute.so.1"
SOLVER_SONAME = "libovira_local_zone.so.1"
# Where the bundled stand-in solver is installed, below the library's
# directory: a private place that no loader searches by itself.
STANDIN_SUBDIR = "ovira/standin"

_PACKAGE_DIR = Path(__file__).resolve().parent


def _installed_paths():
    # Written by `cmake --install` beside this file; absent in a source tree
    # and in a pip install.
    try:
        from . import _install_paths  # type: ignore[attr-defined]
    except ImportError:
        return None
    return _install_paths


def _installed_library() -> Optional[Path]:
    paths = _installed_paths()
    if paths is None:
        return None
    return (_PACKAGE_DIR / paths.LIBRARY_DIR / SONAME).resolve()


def _source_checkout() -> Optional[Path]:
    # python/ovira_bridge/ of a source checkout; None for an installed package.
    root = _PACKAGE_DIR.parent.parent
    if _PACKAGE_DIR.parent.name == "python" and (root / "CMakeLists.txt").is_file():
        return root
    return None


def _build_tree_library() -> Optional[Path]:
    root = _source_checkout()
    return None if root is None else root / "build" / "src" / "libovira_final_recompute.so"


def library_candidates(path: Optional[os.PathLike] = None) -> List[Tuple[str, str]]:
    """The places tried, in order, as (origin, path) pairs.

    An explicit ``path`` is the only candidate. Otherwise: the environment
    variable ``OVIRA_FINAL_RECOMPUTE_LIBRARY``, the library installed beside
    this package (when it was installed with ``cmake --install`` or as a
    Debian package), the build tree (``build/src``) when this package is
    the one of a source checkout, and last the plain soname for the system's
    dynamic loader (``LD_LIBRARY_PATH``, ``ld.so.cache``).
    """
    if path is not None:
        return [("explicit path", os.fspath(path))]
    candidates = []
    variable = os.environ.get(LIBRARY_ENVIRONMENT)
    if variable:
        candidates.append((LIBRARY_ENVIRONMENT, variable))
    installed = _installed_library()
    if installed is not None:
        candidates.append(("installed", str(installed)))
    build_tree = _build_tree_library()
    if build_tree is not None:
        candidates.append(("build tree", str(build_tree)))
    candidates.append(("dynamic loader", SONAME))
    return candidates


def _declare(lib: ctypes.CDLL) -> None:
    lib.ovira_final_recompute_bridge_abi_version.argtypes = []
    lib.ovira_final_recompute_bridge_abi_version.restype = ctypes.c_uint32
    lib.ovira_final_recompute_bridge_backend_name.argtypes = []
    lib.ovira_final_recompute_bridge_backend_name.restype = ctypes.c_char_p
    lib.ovira_final_recompute_input_init_v1.argtypes = [ctypes.POINTER(FinalRecomputeInput)]
    lib.ovira_final_recompute_input_init_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_output_init_v1.argtypes = [ctypes.POINTER(FinalRecomputeOutput)]
    lib.ovira_final_recompute_output_init_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_run_v1.argtypes = [
        ctypes.POINTER(FinalRecomputeInput),
        ctypes.POINTER(FinalRecomputeOutput),
        ctypes.c_char_p,
        ctypes.c_uint64,
    ]
    lib.ovira_final_recompute_run_v1.restype = ctypes.c_int
    _declare_prepared(lib)
    _declare_images(lib)
    _declare_contents(lib)
    _declare_radiation(lib)


def _declare_prepared(lib: ctypes.CDLL) -> None:
    program = ctypes.c_void_p
    lib.ovira_final_recompute_prepare_v1.argtypes = [
        ctypes.POINTER(FinalRecomputeInput), ctypes.POINTER(program), ctypes.c_char_p, ctypes.c_uint64]
    lib.ovira_final_recompute_prepare_v1.restype = ctypes.c_int
    lib.ovira_final_recompute_run_prepared_v1.argtypes = [
        program, ctypes.POINTER(FinalRecomputeInput), ctypes.POINTER(FinalRecomputeOutput), ctypes.c_char_p,
        ctypes.c_uint64]
    lib.ovira_final_recompute_run_prepared_v1.restype = ctypes.c_int
    lib.ovira_final_recompute_release_v1.argtypes = [program]
    lib.ovira_final_recompute_release_v1.restype = None
    lib.ovira_final_recompute_program_sizes_init_v1.argtypes = [ctypes.POINTER(ProgramSizes)]
    lib.ovira_final_recompute_program_sizes_init_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_program_get_sizes_v1.argtypes = [program, ctypes.POINTER(ProgramSizes)]
    lib.ovira_final_recompute_program_get_sizes_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_program_rows_v1.argtypes = [
        program, ctypes.POINTER(RowLabel), ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64)]
    lib.ovira_final_recompute_program_rows_v1.restype = ctypes.c_int32
    _declare_batch(lib)


def _declare_batch(lib: ctypes.CDLL) -> None:
    lib.ovira_final_recompute_zone_table_init_v1.argtypes = [ctypes.POINTER(ZoneTable)]
    lib.ovira_final_recompute_zone_table_init_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_batch_results_init_v1.argtypes = [ctypes.POINTER(BatchResults)]
    lib.ovira_final_recompute_batch_results_init_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_run_batch_v1.argtypes = [
        ctypes.c_void_p, ctypes.POINTER(FinalRecomputeInput), ctypes.POINTER(ZoneTable), ctypes.POINTER(BatchResults),
        ctypes.c_char_p, ctypes.c_uint64]
    lib.ovira_final_recompute_run_batch_v1.restype = ctypes.c_int

def _declare_images(lib: ctypes.CDLL) -> None:
    program = ctypes.c_void_p
    lib.ovira_final_recompute_save_program_v1.argtypes = [program, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint64]
    lib.ovira_final_recompute_save_program_v1.restype = ctypes.c_int
    lib.ovira_final_recompute_open_program_v1.argtypes = [
        ctypes.c_char_p, ctypes.POINTER(program), ctypes.c_char_p, ctypes.c_uint64]
    lib.ovira_final_recompute_open_program_v1.restype = ctypes.c_int
    lib.ovira_final_recompute_prepare_cached_v1.argtypes = [
        ctypes.POINTER(FinalRecomputeInput), ctypes.c_char_p, ctypes.POINTER(program), ctypes.c_char_p,
        ctypes.c_uint64]
    lib.ovira_final_recompute_prepare_cached_v1.restype = ctypes.c_int
    lib.ovira_final_recompute_program_origin_v1.argtypes = [
        program, ctypes.c_char_p, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_double),
        ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64)]
    lib.ovira_final_recompute_program_origin_v1.restype = ctypes.c_int32


# The text entry points' trailing arguments: text buffer, its capacity, the
# text's length, error buffer, its capacity.
_TEXT_ENTRY_ARGUMENTS = [ctypes.c_char_p, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p,
                         ctypes.c_uint64]


def _declare_contents(lib: ctypes.CDLL) -> None:
    for name in ("ovira_final_recompute_read_parameters_v1", "ovira_final_recompute_describe_v1"):
        getattr(lib, name).argtypes = [ctypes.c_char_p] + _TEXT_ENTRY_ARGUMENTS
        getattr(lib, name).restype = ctypes.c_int32
    lib.ovira_final_recompute_program_dump_v1.argtypes = [ctypes.c_void_p] + _TEXT_ENTRY_ARGUMENTS
    lib.ovira_final_recompute_program_dump_v1.restype = ctypes.c_int32
    lib.ovira_final_recompute_program_layout_v1.argtypes = []
    lib.ovira_final_recompute_program_layout_v1.restype = ctypes.c_char_p
    lib.ovira_final_recompute_program_array_v1.argtypes = [
        ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64)]
    lib.ovira_final_recompute_program_array_v1.restype = ctypes.c_int32
    for name in ("ovira_final_recompute_grid_variables_v1", "ovira_final_recompute_parameter_rules_v1"):
        getattr(lib, name).argtypes = []
        getattr(lib, name).restype = ctypes.c_char_p


def _declare_radiation(lib: ctypes.CDLL) -> None:
    double_p = ctypes.POINTER(ctypes.c_double)
    lib.ovira_final_recompute_radiation_defaults_v1.argtypes = [
        ctypes.POINTER(ctypes.c_uint64), double_p, double_p]
    lib.ovira_final_recompute_radiation_defaults_v1.restype = None
    lib.ovira_final_recompute_radiation_energies_v1.argtypes = [
        ctypes.c_uint64, ctypes.c_double, ctypes.c_double, double_p]
    lib.ovira_final_recompute_radiation_energies_v1.restype = ctypes.c_int
    lib.ovira_final_recompute_radiation_flux_v1.argtypes = [double_p, ctypes.c_uint64, double_p]
    lib.ovira_final_recompute_radiation_flux_v1.restype = ctypes.c_int


def check_abi(lib: ctypes.CDLL, where: str) -> None:
    """Raises AbiVersionError unless ``lib`` reports ABI version 60481231."""
    try:
        query = lib.ovira_final_recompute_bridge_abi_version
    except AttributeError:
        raise AbiVersionError(where + " is not libovira_final_recompute: it exports no "
                              "ovira_final_recompute_bridge_abi_version") from None
    query.argtypes = []
    query.restype = ctypes.c_uint32
    version = query()
    if version != ABI_VERSION:
        raise AbiVersionError("%s speaks ABI version %d; this module needs %d" % (where, version, ABI_VERSION))


def load_library(path: Optional[os.PathLike] = None) -> Tuple[ctypes.CDLL, str]:
    """Loads the first candidate of :func:`library_candidates` that exists
    and loads, checks its ABI version and declares the entry points.

    Returns the library and the path it was loaded from. Raises
    LibraryNotFoundError when no candidate loads and AbiVersionError when the
    loaded library has another ABI version (a wrong library is not skipped
    in favour of a later candidate).
    """
    tried = []
    for origin, candidate in library_candidates(path):
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append("%s (%s): no such file" % (candidate, origin))
            continue
        try:
            lib = _load_with_solver(candidate)
        except OSError as error:
            tried.append("%s (%s): %s" % (candidate, origin, error))
            continue
        check_abi(lib, candidate)
        _declare(lib)
        return lib, candidate
    raise LibraryNotFoundError("libovira_final_recompute not found (set %s to its path); tried: %s"
                               % (LIBRARY_ENVIRONMENT, "; ".join(tried)))


# Stand-in solvers loaded on behalf of a library; kept for the process's life
# as the loader keeps them.
_standins = []


def _load_with_solver(candidate: str) -> ctypes.CDLL:
    """Loads ``candidate`` as the loader finds its solver library. Only when
    no solver library is found that way, and the stand-in is installed in
    its private directory beside ``candidate``, is the stand-in loaded first
    (by path, into the global scope) so that the library binds to it."""
    try:
        return ctypes.CDLL(candidate)
    except OSError as error:
        if SOLVER_SONAME not in str(error):
            raise
        if os.sep not in candidate:
            raise OSError("no solver library %s found by the loader" % SOLVER_SONAME) from error
        standin = Path(candidate).parent / STANDIN_SUBDIR / SOLVER_SONAME
        if not standin.is_file():
            raise OSError("no solver library %s found (the loader's search, then %s)"
                          % (SOLVER_SONAME, standin)) from error
        _standins.append(ctypes.CDLL(str(standin), mode=ctypes.RTLD_GLOBAL))
        return ctypes.CDLL(candidate)


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def solver_library_path(lib: ctypes.CDLL) -> Optional[str]:
    """The file of the solver library that ``lib`` is bound to, as the
    dynamic loader reports it; None when it cannot tell."""
    return _file_of_symbol(lib, "ovira_fixed_state_context_destroy")


def library_file_path(lib: ctypes.CDLL) -> Optional[str]:
    """The file ``lib`` itself was loaded from (the soname resolved), as
    the dynamic loader reports it; None when it cannot tell."""
    return _file_of_symbol(lib, "ovira_final_recompute_bridge_abi_version")


def _file_of_symbol(lib: ctypes.CDLL, symbol: str) -> Optional[str]:
    try:
        entry = ctypes.cast(getattr(lib, symbol), ctypes.c_void_p).value
        dladdr = ctypes.CDLL(None).dladdr
    except AttributeError:
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
    dladdr.restype = ctypes.c_int
    info = _DlInfo()
    if not entry or dladdr(entry, ctypes.byref(info)) == 0 or not info.dli_fname:
        return None
    return os.path.realpath(os.fsdecode(info.dli_fname))


def example_directory() -> Optional[Path]:
    """The bundled example (atdb.fits, params.json): installed under
    share/ovira/examples, shipped in this package (a pip install), or
    examples/ of a source checkout; None when none exists."""
    paths = _installed_paths()
    candidates = []
    if paths is not None:
        candidates.append((_PACKAGE_DIR / paths.EXAMPLES_DIR).resolve())
    candidates.append(_PACKAGE_DIR / "examples")
    for candidate in candidates:
        if (candidate / "atdb.fits").is_file():
            return candidate
    return None
