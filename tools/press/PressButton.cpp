// vardeno-press: answers a dialog of another program as a user would, for tests and demos
// that run the installer for real. It waits for a top-level window with the caption, then
// presses the button with the given result number (a task dialog's custom button, through
// TDM_CLICK_BUTTON) or closes the window (close, which dismisses a task dialog).
//   vardeno-press CAPTION ID|close [SECONDS]
// Exit code 0 when the window was found and answered, 1 when none came within SECONDS
// (default 60), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/platform/uPlatform.h"
#include "lib/platform/uPlatformText.h"

namespace {

constexpr uint32_t kClickButton = 0x0400 + 102;  // TDM_CLICK_BUTTON

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: vardeno-press CAPTION ID|close [SECONDS]\n");
    return 2;
  }
  const std::u16string caption = TextFromUtf8(argv[1]);
  const std::string answer = argv[2];
  char* end = nullptr;
  const long id = std::strtol(answer.c_str(), &end, 10);
  const bool close = answer == "close";
  if (!close && (end == answer.c_str() || *end != '\0')) {
    std::fprintf(stderr, "vardeno-press: %s is neither a button number nor close\n", argv[2]);
    return 2;
  }
  const long seconds = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 60;
  TPlatformUser& user = Platform().User();
  const uint64_t until =
      Platform().Clock().GetTickCount64() + static_cast<uint64_t>(seconds) * 1000;
  for (;;) {
    const win::HWND window = user.FindWindowW(nullptr, caption.c_str());
    if (window != nullptr) {
      // A moment for the dialog to finish setting up its buttons.
      Platform().Clock().Sleep(300);
      if (close) {
        user.PostMessageW(window, win::WM_CLOSE, 0, 0);
      } else {
        user.PostMessageW(window, kClickButton, static_cast<uintptr_t>(id), 0);
      }
      std::printf("vardeno-press: answered \"%s\" with %s\n", argv[1], argv[2]);
      return 0;
    }
    if (Platform().Clock().GetTickCount64() >= until) {
      std::fprintf(stderr, "vardeno-press: no window \"%s\" within %ld s\n", argv[1], seconds);
      return 1;
    }
    Platform().Clock().Sleep(100);
  }
}
