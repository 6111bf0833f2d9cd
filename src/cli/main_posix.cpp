// Entry point of vid-arer-cli on POSIX.
#include "cli/cli.h"

int main(int argc, char** argv) {
  return vid::cli::RunCli(argc, argv);
}
