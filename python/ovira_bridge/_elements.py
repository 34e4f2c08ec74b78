"""The elements a database can hold: H (Z = 1) to Zn (Z = 30).

``SYMBOLS`` is the library's table (``ovira_final_recompute_element_symbol_v1``)
written out, so that names resolve before any library is loaded; the test
suite keeps the two equal."""

SYMBOLS = ("H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn").split()

# No database holds an element past zinc.
MAX_ATOMIC_NUMBER = len(SYMBOLS)


def element_symbol(z: int) -> str:
    """The chemical symbol of element ``z`` (1 to 30), else "Z=<z>"."""
    return SYMBOLS[z - 1] if 1 <= z <= len(SYMBOLS) else "Z=%d" % z


def atomic_number(key) -> int:
    """The atomic number of a mapping key: an int, or a chemical symbol in
    any case ("Fe", "fe"). Raises ValueError for anything else and for an
    atomic number outside 1 to 30."""
    if isinstance(key, str):
        for z, symbol in enumerate(SYMBOLS, start=1):
            if key.strip().lower() == symbol.lower():
                return z
        raise ValueError("unknown element symbol %r" % (key,))
    if isinstance(key, bool) or not isinstance(key, int):
        raise ValueError("element key %r is neither an atomic number nor a symbol" % (key,))
    if not 1 <= key <= MAX_ATOMIC_NUMBER:
        raise ValueError("atomic number %d outside 1 to %d" % (key, MAX_ATOMIC_NUMBER))
    return key
