# The one list of the sources of each library and module, paths from the
# project's root: CMake's targets take them from here, and so do the wheel's
# setup.py and the WebAssembly build (scripts/build-wasm), which read this file
# (scripts/sources.py prints a list).

# The reader library, on every platform.
set(BRACKWATER_DAT_SOURCES
  crates/brackwater-dat/src/archive.cpp
  crates/brackwater-dat/src/archive_check.cpp
  crates/brackwater-dat/src/archive_pass.cpp
  crates/brackwater-dat/src/pass_making_map.cpp
  crates/brackwater-dat/src/pass_options.cpp
  crates/brackwater-dat/src/block_check.cpp
  crates/brackwater-dat/src/block_report.cpp
  crates/brackwater-dat/src/compressed_u32.cpp
  crates/brackwater-dat/src/database.cpp
  crates/brackwater-dat/src/diagnosis.cpp
  crates/brackwater-dat/src/did_mapper.cpp
  crates/brackwater-dat/src/directory.cpp
  crates/brackwater-dat/src/directory_builder.cpp
  crates/brackwater-dat/src/directory_check.cpp
  crates/brackwater-dat/src/directory_index.cpp
  crates/brackwater-dat/src/error.cpp
  crates/brackwater-dat/src/fan_out.cpp
  crates/brackwater-dat/src/file_io.cpp
  crates/brackwater-dat/src/file_layout.cpp
  crates/brackwater-dat/src/file_order.cpp
  crates/brackwater-dat/src/file_pieces.cpp
  crates/brackwater-dat/src/file_sweep.cpp
  crates/brackwater-dat/src/file_type.cpp
  crates/brackwater-dat/src/growing_entries.cpp
  crates/brackwater-dat/src/header.cpp
  crates/brackwater-dat/src/hex.cpp
  crates/brackwater-dat/src/judge.cpp
  crates/brackwater-dat/src/lost_nodes.cpp
  crates/brackwater-dat/src/lrs.cpp
  crates/brackwater-dat/src/mapped_file.cpp
  crates/brackwater-dat/src/opening.cpp
  crates/brackwater-dat/src/piece_cached_file.cpp
  crates/brackwater-dat/src/portal_path.cpp
  crates/brackwater-dat/src/read_ahead.cpp
  crates/brackwater-dat/src/read_plan.cpp
  crates/brackwater-dat/src/selection.cpp
  crates/brackwater-dat/src/sort_keys.cpp
  crates/brackwater-dat/src/stretch_map.cpp
  crates/brackwater-dat/src/strict_read.cpp
  crates/brackwater-dat/src/text.cpp
  crates/brackwater-dat/src/utf8.cpp
  crates/brackwater-dat/src/verdict.cpp
  crates/brackwater-dat/src/window_file.cpp
)

# What a POSIX system provides: files, error texts, the environment.
set(BRACKWATER_DAT_POSIX_SOURCES
  crates/brackwater-dat/src/posix/file_io.cpp
  crates/brackwater-dat/src/posix/file_mapping.cpp
  crates/brackwater-dat/src/posix/system.cpp
)

# What Windows provides.
set(BRACKWATER_DAT_WINDOWS_SOURCES
  crates/brackwater-dat/src/windows/file_io.cpp
  crates/brackwater-dat/src/windows/system.cpp
)

# The DID mapper parity run.
set(BRACKWATER_DAT_PARITY_SOURCES
  crates/brackwater-dat/parity/src/parity_run.cpp
)

# What changed between two archives.
set(BRACKWATER_DAT_DIFF_SOURCES
  crates/brackwater-dat/diff/src/byte_digest.cpp
  crates/brackwater-dat/diff/src/diff.cpp
)

# The writer of new archives, repair and patch.
set(BRACKWATER_DAT_WRITER_SOURCES
  crates/brackwater-dat/writer/src/extraction.cpp
  crates/brackwater-dat/writer/src/lrs_encoder.cpp
  crates/brackwater-dat/writer/src/mending.cpp
  crates/brackwater-dat/writer/src/write_archive.cpp
  crates/brackwater-dat/writer/src/written_file.cpp
)
set(BRACKWATER_DAT_WRITER_POSIX_SOURCES
  crates/brackwater-dat/writer/src/output_folder_posix.cpp
)
set(BRACKWATER_DAT_WRITER_WINDOWS_SOURCES
  crates/brackwater-dat/writer/src/output_folder_windows.cpp
)

# The C library: its interface and the tool's documents it gives; and how it
# opens a path natively (the WebAssembly module opens a name its host gives).
set(BRACKWATER_C_SOURCES
  crates/brackwater-dat/capi/src/c_api.cpp
  tools/brackwater-dat/records_json.cpp
  tools/brackwater-dat/escape.cpp
)
set(BRACKWATER_C_NATIVE_SOURCES
  crates/brackwater-dat/capi/src/open_named.cpp
)

# The Python module.
set(BRACKWATER_PYTHON_SOURCES
  python/src/diff_values.cpp
  python/src/entry_file.cpp
  python/src/errors.cpp
  python/src/extraction.cpp
  python/src/mending.cpp
  python/src/module.cpp
  python/src/open_archive.cpp
  python/src/records.cpp
  python/src/result_objects.cpp
  python/src/single_reads.cpp
  python/src/whole_archive.cpp
)

# The WebAssembly module beside the library: the documents and the archive browser it shares with the tool, and its own host interface.
set(BRACKWATER_WASM_SOURCES
  tools/brackwater-dat/records_json.cpp
  tools/brackwater-dat/escape.cpp
  tools/brackwater-dat/file_ids.cpp
  tools/brackwater-dat/commands/serve/archive_model.cpp
  tools/brackwater-dat/commands/serve/handlers.cpp
  tools/brackwater-dat/commands/serve/request_target.cpp
  tools/brackwater-dat/commands/serve/error_response.cpp
  wasm/host_file.cpp
  wasm/host_opening.cpp
  wasm/abi.cpp
  wasm/browser.cpp
  wasm/c_api_open.cpp
  crates/brackwater-dat/capi/src/c_api.cpp
)

# As CMake takes them: whole paths, from whichever folder includes this file.
get_filename_component(BRACKWATER_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
foreach(list BRACKWATER_DAT_SOURCES BRACKWATER_DAT_POSIX_SOURCES BRACKWATER_DAT_WINDOWS_SOURCES
        BRACKWATER_DAT_PARITY_SOURCES BRACKWATER_DAT_DIFF_SOURCES BRACKWATER_DAT_WRITER_SOURCES
        BRACKWATER_DAT_WRITER_POSIX_SOURCES BRACKWATER_DAT_WRITER_WINDOWS_SOURCES
        BRACKWATER_C_SOURCES BRACKWATER_C_NATIVE_SOURCES BRACKWATER_PYTHON_SOURCES
        BRACKWATER_WASM_SOURCES)
  list(TRANSFORM ${list} PREPEND "${BRACKWATER_ROOT}/")
endforeach()
