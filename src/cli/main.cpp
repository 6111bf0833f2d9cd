// Entry point of vid-arer-cli.
#include "cli/cli.h"

int main(int argc, char** argv) {
  return vid::cli::RunCli(argc, argv);
}
