"""The core's table of window anomaly codes (rwvelmorlib/anomaly.hpp), for the
figures, pages and the runner: code -> Anomaly(code, name, text, description,
kind), the text the program's console writes, an English description and what
a window of that code comes to."""

from functools import lru_cache
from typing import NamedTuple


class Anomaly(NamedTuple):
    code: int
    name: str          # one word, the datasets' flag meaning
    text: str          # the console's text
    description: str   # English, for figures and pages
    kind: str          # "none", "flagged" (processed), "rejected", "end" (the end of the file)


@lru_cache(maxsize=None)
def table() -> dict:
    from .dataset import core
    return {row[0]: Anomaly(*row) for row in core.module().anomalies()}


def description(code: int) -> str:
    """The English description of a code; "anomaly N" for a code outside the table."""
    a = table().get(int(code))
    return a.description if a else f"anomaly {code}"


def codes(kind: str) -> frozenset:
    """The codes of one kind."""
    return frozenset(a.code for a in table().values() if a.kind == kind)
