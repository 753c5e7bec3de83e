// The program that the process tests start: it writes what it was started with into the file
// that its -Report argument names (UTF-8 lines: its command line, its working folder, then each
// parsed start parameter as key=value) and ends with the code its -ExitCode argument gives.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"
#include "lib/values/uAppStartParams.h"

int main() {
  StartParamsParse(u'-');
  std::u16string report;
  int exitCode = 0;
  for (int i = 0; i < StartParams.Count(); ++i) {
    const std::u16string key = StartParams.GetKeyByIndex(i);
    if (key == u"Report") report = StartParams.GetStringByIndex(i);
    if (key == u"ExitCode")
      exitCode = std::atoi(TextToUtf8(StartParams.GetStringByIndex(i)).c_str());
  }
  if (report.empty()) return 100;
  std::ofstream out(std::filesystem::path(std::u16string_view(report)), std::ios::binary);
  out << "commandline=" << TextToUtf8(Platform().Process().GetCommandLineW()) << "\n";
  out << "folder=" << TextToUtf8(std::filesystem::current_path().u16string()) << "\n";
  for (int i = 0; i < StartParams.Count(); ++i) {
    out << TextToUtf8(StartParams.GetKeyByIndex(i)) << "="
        << TextToUtf8(StartParams.GetStringByIndex(i)) << "\n";
  }
  return out.good() ? exitCode : 101;
}
