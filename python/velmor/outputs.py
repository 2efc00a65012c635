"""The rule every writer of the package keeps for an existing output: replaced only when asked, and only
when it is a regular file that is none of the inputs (as velmor_export --force)."""

import os


def check_replaceable(path, force, inputs=(), how="--force replaces it"):
    """Raises ValueError when path exists and may not be replaced; `how` says how to ask for it."""
    if os.path.lexists(path):
        if not force:
            raise ValueError(f"{path} exists ({how})")
        if os.path.islink(path) or not os.path.isfile(path):
            raise ValueError(f"{path} is not a regular file: not replaced")
        for other in inputs:
            if os.path.exists(other) and os.path.samefile(path, other):
                raise ValueError(f"{path} is an input: not replaced")
