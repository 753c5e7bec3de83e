// The sample core executable, started for real: it records its command line, folder and
// integrity, and carries the build number it was built with.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"
#include "lib/system/GetExeVersionInfo.h"
#include "lib/system/uProcesses.h"

namespace {

// Takes the folder from the module file name of the running process (the test executable) and
// appends name, so Lumarc.exe and Lumarc-otherbuild.exe are looked for next to the tests.
std::filesystem::path Beside(const char* name) {
  return std::filesystem::path(
             std::u16string_view(Platform().Process().GetModuleFileNameW(nullptr)))
             .parent_path() /
         name;
}

TEST(Lumarc, RecordsHowItWasStarted) {
  const std::filesystem::path report =
      std::filesystem::temp_directory_path() / "lumarc-test-report.txt";
  // Lumarc appends to its report, so a block left from an earlier run would otherwise be read
  // along with this run's.
  std::filesystem::remove(report);
  // Set in this process's environment so that the Lumarc started from it writes here rather than
  // to Lumarc-starts.txt.
  ASSERT_EQ(_putenv_s("LUMARC_REPORT", report.string().c_str()), 0);
  const std::u16string exe = Beside("Lumarc.exe").u16string();
  const std::u16string folder = std::filesystem::temp_directory_path().u16string();
  // A value Lumarc never returns, so the check below fails if no exit code is filled in.
  win::DWORD exitCode = 99;
  ASSERT_TRUE(ProcessStart(TPath(exe),
                           u"-Installer \"C:\\x y\\VardenoSetup.exe\" -FirstRunAfterInstall True",
                           -1, nullptr, folder, nullptr, nullptr, true, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  std::ifstream in(report, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // The command line Lumarc records must be the quoted executable path followed by the arguments
  // exactly as passed, inner quotes and backslashes unchanged.
  const std::string want =
      "commandline=\"" + TextToUtf8(exe) +
      "\" -Installer \"C:\\x y\\VardenoSetup.exe\" -FirstRunAfterInstall True\n";
  EXPECT_NE(text.str().find(want), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("integrity=0x"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("start=20"), std::string::npos) << text.str();
  // Only one block is in the fresh report, so it must end with the "end" line and its newline.
  EXPECT_TRUE(text.str().ends_with("end\n")) << text.str();
  std::filesystem::remove(report);
}

TEST(Lumarc, CarriesItsBuildNumber) {
  EXPECT_EQ(ExeBuildNumber(Beside("Lumarc.exe").u16string()), VARDENO_BUILD_NUMBER);
  // A copy built with the next build number shows that ExeBuildNumber reads each file's own
  // version and does not simply echo the constant.
  EXPECT_EQ(ExeBuildNumber(Beside("Lumarc-otherbuild.exe").u16string()), VARDENO_BUILD_NUMBER + 1);
}

}  // namespace
