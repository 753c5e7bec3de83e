/* The check that the planted-DLL test can see a planted DLL at all: loads each DLL named on
   its command line by name, with the search order of a program that does not restrict it.
   Exit code: the number of names that did not load. */
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  int failed = 0;
  for (int i = 1; i < argc; ++i) {
    if (LoadLibraryW(argv[i]) == NULL) ++failed;
  }
  return failed;
}
