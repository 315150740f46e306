/* Lower limit for a listing by name on N threads: the getdents64 pass of
 * limit_getdents spread over threads that share one stack of directories,
 * no stat at all, no order kept.  Prints the full path of every
 * non-directory entry whose name ends in one of the suffixes (ASCII case
 * ignored; none given: every file), skipping directories whose name begins
 * with ".".
 *
 *   limit_getdents_mt [-j N] ROOT [SUFFIX...]
 *
 *   -j  threads (default: LIMIT_THREADS, else the processors this process
 *       may run on)
 */
#include "limit_parallel.h"

static int usage(void) {
  fprintf(stderr, "usage: limit_getdents_mt [-j N] ROOT [SUFFIX...]\n");
  return 2;
}

int main(int argc, char** argv) {
  int opt;
  while ((opt = getopt(argc, argv, "+j:")) != -1) {
    switch (opt) {
      case 'j': par.threads = atoi(optarg); break;
      default: return usage();
    }
  }
  if (optind >= argc) return usage();
  return par_run(argv[optind], argc - optind - 1, argv + optind + 1);
}
