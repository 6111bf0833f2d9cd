// The window program: everything happens in RunApplication, which tests drive piece by piece.
#include "ui/application.h"

int main(int argc, char** argv) {
  return vid::RunApplication(argc, argv);
}
