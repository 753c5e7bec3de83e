// VardenoSetup.exe: the installer's program entry. Everything it does is the form's (uMain);
// the exit code is the install sequence's result.
#include "installer/uMain.h"

int main() { return InstallerMain(); }
