/* A C program on the C library: lists the archive's entries (id and size, one
 * a line) and writes the bytes of the entry named on the command line to
 * standard output; a refused archive or entry is the library's one line on
 * standard error and status 1.
 *
 *     list_and_read ARCHIVE [ID] */
#include <stdio.h>
#include <stdlib.h>

#include "brackwater_dat.h"

static int failed(bw_error* error) {
  fprintf(stderr, "%s: %s\n", bw_error_kind(error), bw_error_message(error));
  bw_error_free(error);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  bw_error* error = NULL;
  bw_archive* archive = bw_open(argv[1], &error);
  if (archive == NULL) return failed(error);
  if (argc == 2) {
    for (size_t i = 0; i < bw_entry_count(archive); ++i) {
      bw_entry entry;
      if (bw_entry_at(archive, i, &entry) != 0) return 3;
      printf("%08X %u\n", entry.id, entry.size);
    }
    bw_close(archive);
    return 0;
  }
  const unsigned long id = strtoul(argv[2], NULL, 16);
  int status = 0;
  const int64_t size = bw_read(archive, (uint32_t)id, NULL, 0, &error);
  uint8_t* bytes = size < 0 ? NULL : malloc(size == 0 ? 1 : (size_t)size);
  if (size < 0 || bw_read(archive, (uint32_t)id, bytes, (size_t)size, &error) != size) {
    status = failed(error);
  } else {
    fwrite(bytes, 1, (size_t)size, stdout);
  }
  free(bytes);
  bw_close(archive);
  return status;
}
