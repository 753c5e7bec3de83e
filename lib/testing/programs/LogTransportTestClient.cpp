// The program the transport's end-to-end tests start: it logs numbered lines through a
// transport's "Main" session to the viewer listening under a given name, then releases it.
//   logtransport_test_client PIPE APPLICATION COUNT [CONNECTION-TEXT]
// Line i is "APPLICATION line i"; every tenth has a second line "second line of i". Exit code 0
// when every line was handed over before the release, 1 when not, 2 on wrong usage.
#include <cstdlib>
#include <string>

#include "lib/diagnostics/uLogTransport.h"
#include "lib/host/uHost.h"
#include "lib/platform/uPlatformText.h"

int main() {
  const std::vector<std::u16string> arguments = HostArguments();
  if (arguments.size() < 4) return 2;
  const std::u16string& application = arguments[2];
  const int count = std::atoi(TextToUtf8(arguments[3]).c_str());
  TLogTransport transport;
  transport.SetApplicationName(application);
  transport.SetPipeName(arguments[1]);
  transport.SetConnectionText(
      arguments.size() > 4 ? arguments[4] : u"pipe(reconnect=true, reconnect.interval=1s)");
  std::shared_ptr<TLogSession> main = transport.AddSession(u"Main");
  transport.SetEnabled(true);
  for (int i = 0; i < count; ++i) {
    std::u16string line = application + u" line " + TextFromUtf8(std::to_string(i));
    if (i % 10 == 9) line += u"\r\nsecond line of " + TextFromUtf8(std::to_string(i));
    main->Message(line);
  }
  const bool flushed = transport.Flush(20000);
  transport.Release();
  return flushed ? 0 : 1;
}
