// tessel_setup.cpp - tessel-setup: runs one installer action of libtessel.so.
//
// Usage: tessel-setup ACTION [KEY=value...]; properties the action sets are printed as
// KEY=value lines on standard output, messages go to standard error; a fatal error (1603)
// exits with 1.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 2) {
    std::fputs("usage: tessel-setup ACTION [KEY=value...]\n", stderr);
    return 2;
  }
  std::fputs("tessel-setup: no action is available yet\n", stderr);
  return 1;
}
