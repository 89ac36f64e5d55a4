"""A small program against the package's type stubs; `mypy --strict` checks it."""

from __future__ import annotations

import sys

import brackwater_dat


def names_of(path: str) -> dict[int, str]:
    names: dict[int, str] = {}
    try:
        with brackwater_dat.open(path) as archive:
            for entry in archive.entries(brackwater_dat.FileType.named("DidMapper")):
                record: brackwater_dat.DidMapper = archive.did_mapper(entry.id)
                names.update(record.client_name_map)
            buffer = bytearray(1 << 16)
            first = next(iter(archive))
            count: int = archive.read_into(first.id, buffer)
            assert count <= len(buffer) and archive.header.version_string[:1] != b"x"
            # The results are typed dicts: an id is an int, a level one of three words.
            checked: brackwater_dat.CheckResult = archive.check(jobs=1)
            damaged: list[int] = [d["id"] for d in checked["damaged"] if d["level"] != "record"]
            assert archive[first.id].id == first.id and first.id not in damaged[:0]
            for change in brackwater_dat.diff(archive, archive):
                assert change["id"] + 1 > 0 and change.get("old_size", 0) >= 0
    except brackwater_dat.NotFoundError as missing:
        print(missing.file_id, file=sys.stderr)
    except brackwater_dat.DatError as error:
        print(error.kind, error.position, file=sys.stderr)
    return names


if __name__ == "__main__":
    print(len(names_of(sys.argv[1])))
