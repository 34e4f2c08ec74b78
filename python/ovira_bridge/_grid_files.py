"""Where a grid with ``out=`` writes, and what it keeps meanwhile: the
checks on the output before any zone runs, the lock that gives an output to
one grid at a time, the journal of finished batches, and the atomic write of
the results file.

Every file of a grid lies beside the file it writes (a symbolic link's
target): TARGET.lock, TARGET.parts/ (one file per finished batch) and
TARGET.tmp (the results file being written)."""

import datetime
import errno
import fcntl
import json
import os
import shutil
import socket
import stat
import time
import warnings
import zipfile
from typing import Dict, List, Optional

import numpy

from .exceptions import GridError, GridFileWarning

LOCK_SUFFIX = ".lock"
# Seconds a lock of an ended grid may stay held by its ending workers.
DEAD_HOLDER_GRACE = 10.0
PARTS_SUFFIX = ".parts"
TEMPORARY_SUFFIX = ".tmp"
MANIFEST = "grid.json"
PART_PREFIX = "batch-"
PART_SUFFIX = ".npz"
FINGERPRINT_KEY = "grid_fingerprint"


def _warn(text: str) -> None:
    warnings.warn(text, GridFileWarning, stacklevel=4)


# ---------------------------------------------------------------- output

_KINDS = ((stat.S_ISCHR, "character device"), (stat.S_ISBLK, "block device"), (stat.S_ISFIFO, "FIFO"),
          (stat.S_ISSOCK, "socket"))


def output_target(out, inputs: Dict[str, Optional[str]]) -> str:
    """The regular file a grid writes for ``out``: ``out`` itself, or the
    file a symbolic link ``out`` points to (the link is kept). Refuses,
    before any zone runs, an output that is one of ``inputs`` ({what:
    path}), a directory, a device, FIFO or socket, one whose directory is
    missing or not writable, or a name too long for the grid's files."""
    given = os.path.abspath(os.fspath(out))
    target = os.path.realpath(given) if os.path.islink(given) else given
    for what, path in inputs.items():
        if path is not None and _same_file(target, path):
            raise GridError("out %s is the %s %s; give the results another name" % (given, what, path))
    try:
        info = os.stat(target)
    except FileNotFoundError:
        info = None
    if info is not None and stat.S_ISDIR(info.st_mode):
        raise GridError("out %s is a directory; give the name of the results file" % given)
    if info is not None and not stat.S_ISREG(info.st_mode):
        kind = next((name for test, name in _KINDS if test(info.st_mode)), "special file")
        raise GridError("out %s is a %s; the results go to a regular file, give its name" % (given, kind))
    directory = os.path.dirname(target)
    if not os.path.isdir(directory):
        raise GridError("out %s: the directory %s does not exist" % (given, directory))
    if not os.access(directory, os.W_OK | os.X_OK):
        raise GridError("out %s: cannot create files in %s: %s" % (given, directory, os.strerror(errno.EACCES)))
    name = os.path.basename(target)
    longest = max(len(os.fsencode(name + suffix)) for suffix in (LOCK_SUFFIX, PARTS_SUFFIX, TEMPORARY_SUFFIX))
    allowed = os.pathconf(directory, "PC_NAME_MAX")
    if longest > allowed:
        raise GridError("out %s: the name is too long for the grid's files beside it (%s%s: %d bytes, %d allowed)"
                        % (given, name, PARTS_SUFFIX, longest, allowed))
    return target


def _same_file(target: str, path) -> bool:
    path = os.path.abspath(os.fspath(path))
    if os.path.realpath(path) == target or path == target:
        return True
    try:
        return os.path.samefile(target, path)
    except OSError:
        return False


class OutputLock:
    """An exclusive lock on TARGET.lock for the grid's life (flock: it ends
    with the process that holds it, also on SIGKILL). A second grid on the
    same output is refused at once with the holder's process and host."""

    def __init__(self, target: str):
        self.path = target + LOCK_SUFFIX
        self._fd = self._locked_descriptor(target)
        holder = {"pid": os.getpid(), "host": socket.gethostname(),
                  "started": datetime.datetime.now().isoformat(timespec="seconds")}
        os.ftruncate(self._fd, 0)
        os.pwrite(self._fd, json.dumps(holder).encode(), 0)

    def _locked_descriptor(self, target: str) -> int:
        deadline = time.monotonic() + DEAD_HOLDER_GRACE
        while True:
            try:
                fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
            except OSError as error:
                raise GridError("out %s: cannot create %s: %s" % (target, self.path, error.strerror)) from None
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                dead = _holder_is_dead(fd)
                holder = _holder_text(fd)
                os.close(fd)
                # The forked workers of a grid that was killed share its lock
                # until they have ended too, which takes a moment.
                if dead and time.monotonic() < deadline:
                    time.sleep(0.05)
                    continue
                raise GridError("out %s is being written by another grid (%s); wait until it ends or give another "
                                "out" % (target, holder)) from None
            # The holder before us removes the file as it ends: lock the file that is there now.
            try:
                if os.path.samestat(os.fstat(fd), os.stat(self.path)):
                    return fd
            except FileNotFoundError:
                pass
            os.close(fd)

    def release(self) -> None:
        if self._fd is not None:
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass
            os.close(self._fd)
            self._fd = None


def _holder_is_dead(fd: int) -> bool:
    """Whether the recorded holder is a process of this host that has ended."""
    try:
        holder = json.loads(os.pread(fd, 4096, 0).decode())
        if holder["host"] != socket.gethostname():
            return False
        os.kill(int(holder["pid"]), 0)
        return False
    except ProcessLookupError:
        return True
    except (ValueError, KeyError, TypeError, OSError):
        return False


def _holder_text(fd: int) -> str:
    try:
        holder = json.loads(os.pread(fd, 4096, 0).decode())
        return "process %d on %s, started %s" % (holder["pid"], holder["host"], holder["started"])
    except (ValueError, KeyError, TypeError, OSError):
        return "its process is not recorded yet"


def remove_leftover_temporary(target: str) -> None:
    """Removes TARGET.tmp, the results file an earlier grid was writing
    when it stopped, with a warning (the lock shows no grid writes it)."""
    temporary = target + TEMPORARY_SUFFIX
    if os.path.lexists(temporary):
        _remove(temporary)
        _warn("removed %s, left by an earlier grid that stopped while writing its results" % temporary)


def _remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    else:
        os.unlink(path)


# ---------------------------------------------------------------- journal

class Journal:
    """Finished batches of a grid with ``out=``: one complete .npz file each
    in TARGET.parts/, written to a temporary name and renamed, so that a
    killed run leaves only whole batches. Every part carries the grid's
    fingerprint; a manifest ties the folder to its grid. Parts of another
    grid, damaged parts and temporaries are discarded with a warning."""

    def __init__(self, target: str, fingerprint: str, resume: bool):
        self.directory = target + PARTS_SUFFIX
        self.fingerprint = fingerprint
        manifest = os.path.join(self.directory, MANIFEST)
        if os.path.lexists(self.directory):
            kept = resume and self._manifest_fingerprint(manifest) == fingerprint
            if not kept:
                _remove(self.directory)
                _warn("removed %s, the finished batches of %s" % (
                    self.directory, "another grid" if resume else "an earlier run (resume=False)"))
        if not os.path.isdir(self.directory):
            os.makedirs(self.directory)
            write_atomically(manifest, json.dumps({"fingerprint": fingerprint}).encode())

    def _manifest_fingerprint(self, manifest: str) -> Optional[str]:
        if not os.path.isdir(self.directory) or not os.path.isfile(manifest):
            return None
        try:
            with open(manifest, encoding="utf-8") as stream:
                return json.load(stream).get("fingerprint")
        except (ValueError, AttributeError, OSError) as error:
            _warn("cannot read %s (%s)" % (manifest, error))
            return None

    def batches(self, zone_count: int) -> List[Dict[str, numpy.ndarray]]:
        """The finished batches, each with zones no other batch has; what
        cannot be read or belongs to another grid is removed, so that its
        zones run again."""
        found, taken = [], set()
        for name in sorted(os.listdir(self.directory)):
            path = os.path.join(self.directory, name)
            if name == MANIFEST:
                continue
            if not (name.startswith(PART_PREFIX) and name.endswith(PART_SUFFIX)):
                _remove(path)
                _warn("removed %s, left by an earlier grid that stopped while writing it" % path)
                continue
            batch, reason = self._read(path, zone_count)
            if batch is not None and taken.intersection(batch["index"].tolist()):
                batch, reason = None, "its zones are in another part too"
            if batch is None:
                _remove(path)
                _warn("discarded %s (%s); its zones run again" % (path, reason))
                continue
            taken.update(batch["index"].tolist())
            found.append(batch)
        return found

    def _read(self, path: str, zone_count: int):
        try:
            with numpy.load(path, allow_pickle=False) as data:
                batch = {key: data[key] for key in data.files}
        except (OSError, ValueError, EOFError, zipfile.BadZipFile, KeyError) as error:
            return None, "cannot be read: %s" % (error or type(error).__name__)
        if str(batch.pop(FINGERPRINT_KEY, "")) != self.fingerprint:
            return None, "it belongs to another grid"
        index = batch.get("index")
        if index is None or index.ndim != 1 or len(index) == 0 or index.min() < 0 or index.max() >= zone_count:
            return None, "its zone indices are not those of this grid"
        if any(value.ndim == 0 or len(value) != len(index) for key, value in batch.items() if not key.startswith("row_")):
            return None, "its arrays do not hold one entry per zone"
        return batch, None

    def add(self, arrays: Dict[str, numpy.ndarray]) -> None:
        """Keeps one finished batch (its arrays, "index" first)."""
        name = "%s%012d%s" % (PART_PREFIX, int(arrays["index"][0]), PART_SUFFIX)
        temporary = os.path.join(self.directory, name + TEMPORARY_SUFFIX)
        with open(temporary, "wb") as stream:
            numpy.savez(stream, **arrays, **{FINGERPRINT_KEY: numpy.asarray(self.fingerprint)})
            stream.flush()
            os.fsync(stream.fileno())
        os.replace(temporary, os.path.join(self.directory, name))

    def remove(self) -> None:
        shutil.rmtree(self.directory, ignore_errors=True)


def write_atomically(path: str, data: bytes) -> None:
    temporary = path + TEMPORARY_SUFFIX
    with open(temporary, "wb") as stream:
        stream.write(data)
        stream.flush()
        os.fsync(stream.fileno())
    os.replace(temporary, path)


def replace_with(target: str, write) -> None:
    """Calls ``write(path)`` on TARGET.tmp, then renames it over
    ``target`` (in the target's directory, so a link to it is kept)."""
    temporary = target + TEMPORARY_SUFFIX
    try:
        write(temporary)
        with open(temporary, "rb") as stream:
            os.fsync(stream.fileno())
        os.replace(temporary, target)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
