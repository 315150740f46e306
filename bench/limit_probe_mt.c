/* Lower limit for a walk on N threads that looks inside every file: the
 * walk of limit_getdents_mt, and every file, whatever its name, opened
 * relative to its directory, its first and last 4 KiB read (once when they
 * overlap) and closed, as a finder that tells media by their content must.
 * Prints the full path of every non-directory entry whose name ends in one
 * of the suffixes (ASCII case ignored; none given: every file), skipping
 * directories whose name begins with ".".
 *
 *   limit_probe_mt [-j N] ROOT [SUFFIX...]
 *
 *   -j  threads (default: LIMIT_THREADS, else the processors this process
 *       may run on)
 */
#include "limit_parallel.h"

int main(int argc, char** argv) {
  par.probe = 1;
  return par_main(argc, argv, "limit_probe_mt");
}
