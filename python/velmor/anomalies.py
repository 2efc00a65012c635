"""The core's table of window anomaly codes (rwvelmorlib/anomaly.hpp), for the
figures and pages: code -> Anomaly(code, name, text, description), the text
the program's console writes and an English description."""

from functools import lru_cache
from typing import NamedTuple


class Anomaly(NamedTuple):
    code: int
    name: str          # one word, the datasets' flag meaning
    text: str          # the console's text
    description: str   # English, for figures and pages


@lru_cache(maxsize=None)
def table() -> dict:
    from .dataset import core
    return {row[0]: Anomaly(*row) for row in core.module().anomalies()}


def description(code: int) -> str:
    """The English description of a code; "anomaly N" for a code outside the table."""
    a = table().get(int(code))
    return a.description if a else f"anomaly {code}"
