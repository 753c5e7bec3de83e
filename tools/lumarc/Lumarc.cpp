// The sample core executable of the product: it records how it was started and ends. Each
// start appends one block of UTF-8 lines to the report file, which the environment variable
// LUMARC_REPORT names (else Lumarc-starts.txt in the temporary folder):
//   start=2026-12-11T14:03:07Z
//   commandline="C:\Program Files (x86)\Vardeno\Lumarc.exe" -Installer "..." ...
//   folder=C:\Program Files (x86)\Vardeno
//   integrity=0x3000
//   end
// It exits with 0, or 1 when the report cannot be written.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"
#include "lib/system/uMiscEnvironment.h"

namespace {

std::filesystem::path ReportFile() {
  if (const char* named = std::getenv("LUMARC_REPORT"); named != nullptr && *named != '\0') {
    return std::filesystem::u8path(named);
  }
  std::error_code error;
  return std::filesystem::temp_directory_path(error) / "Lumarc-starts.txt";
}

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

int main() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  char integrity[16];
  std::snprintf(integrity, sizeof integrity, "0x%04X",
                static_cast<unsigned>(ProcessIntegrityLevel()));
  std::ofstream out(ReportFile(), std::ios::binary | std::ios::app);
  out << "start=" << UtcNow() << "\n"
      << "commandline=" << TextToUtf8(Platform().Process().GetCommandLineW()) << "\n"
      << "folder=" << TextToUtf8(folder.u16string()) << "\n"
      << "integrity=" << integrity << "\n"
      << "end\n";
  out.close();
  return out.good() ? 0 : 1;
}
