#!/usr/bin/env bash
# Builds the wheel from the source tree with the README's offline recipe (pip
# wheel without build isolation, from the tree itself, where the build/ folder
# must not stand in for a module; Debian's setuptools, wheel and pybind11),
# installs it into a fresh virtual environment, and imports it there from
# another folder.
#   wheel_test.sh SOURCE_DIR PYTHON SAMPLE_ARCHIVE
set -euo pipefail
source=$1 python=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source"
"$python" -m pip wheel --no-build-isolation --no-deps --no-index --wheel-dir "$work/dist" . \
  > "$work/build.log" 2>&1 \
  || { tail -30 "$work/build.log"; exit 1; }
wheel=$(ls "$work"/dist/brackwater_dat-*.whl)
listing=$("$python" -m zipfile -l "$wheel")
grep -q 'brackwater_dat/py.typed' <<< "$listing"
grep -q 'brackwater_dat/__init__.pyi' <<< "$listing"
grep -q 'brackwater_dat/_native' <<< "$listing"
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index "$wheel"
cd "$work"
"$work/venv/bin/python" - "$sample" <<'PY'
import sys
import brackwater_dat
assert brackwater_dat.__file__.startswith(sys.prefix), brackwater_dat.__file__
with brackwater_dat.open(sys.argv[1]) as archive:
    ids = [e.id for e in archive.entries("did-mapper")]
    assert archive.did_mapper(ids[0]).id == ids[0]
assert brackwater_dat.diff(sys.argv[1], sys.argv[1]) == []
print("wheel", brackwater_dat.__version__, "imports from", brackwater_dat.__file__)
PY
