/* Lower limit for a walk that needs file details, on N threads: the pass of
 * limit_getdents_mt plus one statx (not following links) per file whose
 * name matches.
 *
 *   limit_stat_mt [-j N] [-r] [-s MINSIZE] [-t MINMTIME] ROOT [SUFFIX...]
 *
 *   -j  threads (default: LIMIT_THREADS, else the processors this process
 *       may run on)
 *   -r  print "size mtime path" (mtime in seconds since 1970) instead of "path"
 *   -s  select only files of at least MINSIZE bytes
 *   -t  select only files last written at or after MINMTIME (seconds since 1970)
 *
 * The selected set is that of limit_stat with the same options and suffixes.
 */
#include "limit_parallel.h"

static int usage(void) {
  fprintf(stderr, "usage: limit_stat_mt [-j N] [-r] [-s MINSIZE] [-t MINMTIME] ROOT [SUFFIX...]\n");
  return 2;
}

int main(int argc, char** argv) {
  par.stat_matches = 1;
  int opt;
  while ((opt = getopt(argc, argv, "+j:rs:t:")) != -1) {
    switch (opt) {
      case 'j': par.threads = atoi(optarg); break;
      case 'r': par.report = 1; break;
      case 's': par.min_size = strtoll(optarg, NULL, 10); break;
      case 't':
        par.min_mtime = strtoll(optarg, NULL, 10);
        par.has_mtime_test = 1;
        break;
      default: return usage();
    }
  }
  if (optind >= argc) return usage();
  return par_run(argv[optind], argc - optind - 1, argv + optind + 1);
}
