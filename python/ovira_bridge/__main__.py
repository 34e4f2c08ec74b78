"""``python3 -m ovira_bridge``: which library and solver library this
package loads, one ``key = value`` line each (the keys of ``ovira-atdb
info``); exit status 1 with the reason when no library loads."""

import sys

from . import Bridge, OviraBridgeError, __version__


def main() -> int:
    try:
        bridge = Bridge()
    except OviraBridgeError as error:
        print("ovira_bridge: %s" % error, file=sys.stderr)
        return 1
    kind = "bundled stand-in" if bridge.standin else "package solver"
    print("package_version = %s" % __version__)
    print("library = %s" % bridge.library_path)
    print("abi_version = %d" % bridge.abi_version())
    print("backend_name = %s" % bridge.backend_name())
    print("solver_library = %s (%s)" % (bridge.solver_library or "(unknown)", kind))
    return 0


if __name__ == "__main__":
    sys.exit(main())
