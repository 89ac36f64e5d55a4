"""The iterators the native module hands out."""

from __future__ import annotations

import itertools
import typing


def entries_of_batches(batches: typing.Iterable[list[typing.Any]]) -> typing.Iterator[typing.Any]:
    """The items of `batches`, one after another. A generator, so that threads
    sharing it are served one at a time: a second thread stepping it while
    the first is inside gets ValueError("generator already executing"), and
    no batch is ever read by two threads at once."""
    yield from itertools.chain.from_iterable(batches)
