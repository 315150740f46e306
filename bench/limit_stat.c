/* Lower limit for a walk that needs file details: the getdents64 pass of
 * limit_getdents plus one fstatat (not following links) per chosen entry.
 *
 *   limit_stat -a|-f|-m [-r] [-s MINSIZE] [-t MINMTIME] ROOT [SUFFIX...]
 *
 *   -a  stat every entry, directories included
 *   -f  stat every non-directory entry
 *   -m  stat only the entries whose name matches
 *   -r  print "size mtime path" (mtime in seconds since 1970) instead of "path"
 *   -s  select only files of at least MINSIZE bytes
 *   -t  select only files last written at or after MINMTIME (seconds since 1970)
 *
 * The selected set is that of limit_getdents with the same suffixes, cut down
 * by -s and -t.
 */
#include "limit_walk.h"

static int usage(void) {
  fprintf(stderr, "usage: limit_stat -a|-f|-m [-r] [-s MINSIZE] [-t MINMTIME] ROOT [SUFFIX...]\n");
  return 2;
}

int main(int argc, char** argv) {
  int mode_set = 0;
  int opt;
  while ((opt = getopt(argc, argv, "+afmrs:t:")) != -1) {
    switch (opt) {
      case 'a':
        limit.stat_mode = STAT_ALL;
        mode_set = 1;
        break;
      case 'f':
        limit.stat_mode = STAT_FILES;
        mode_set = 1;
        break;
      case 'm':
        limit.stat_mode = STAT_MATCHES;
        mode_set = 1;
        break;
      case 'r': limit.report = 1; break;
      case 's': limit.min_size = strtoll(optarg, NULL, 10); break;
      case 't':
        limit.min_mtime = strtoll(optarg, NULL, 10);
        limit.has_mtime_test = 1;
        break;
      default: return usage();
    }
  }
  if (!mode_set || optind >= argc) return usage();
  return limit_run(argv[optind], argc - optind - 1, argv + optind + 1);
}
