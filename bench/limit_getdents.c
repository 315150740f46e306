/* Lower limit for a listing by name: one getdents64 pass over the tree, no
 * stat at all.  Prints the full path of every non-directory entry whose name
 * ends in one of the suffixes (ASCII case ignored; none given: every file),
 * skipping directories whose name begins with ".".
 *
 *   limit_getdents ROOT [SUFFIX...]      e.g. limit_getdents /tree .bak .c .h
 */
#include "limit_walk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: limit_getdents ROOT [SUFFIX...]\n");
    return 2;
  }
  return limit_run(argv[1], argc - 2, argv + 2);
}
