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

int main(int argc, char** argv) {
  return par_main(argc, argv, "limit_getdents_mt");
}
