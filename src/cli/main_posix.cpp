// Entry point of vid-arer-cli on POSIX.
#include <sys/resource.h>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // Each port takes a descriptor, and a line may give more ports than the usual soft limit of
  // 1024: take what the hard limit allows. A port that still finds none says so (EMFILE).
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
      // An unlimited hard limit is more than the kernel takes (nr_open); its default will do.
      files.rlim_cur = 1 << 20;
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  return vid::cli::RunCli(argc, argv);
}
