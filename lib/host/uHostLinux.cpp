// The Linux host process: mallinfo2 (or the sanitizer's allocator), /proc/self, getrusage.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "lib/host/uHost.h"
#include "lib/platform/uPlatformText.h"

#if defined(__SANITIZE_ADDRESS__)
// Part of the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// With the sanitizer, the count comes from its allocator; otherwise it is glibc's bytes handed out
// from the arena (uordblks) plus the bytes in separately mapped blocks (hblkhd).
uint64_t HostHeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer replaces the allocator; glibc's figures would not move.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::u16string HostExecutablePath() {
  std::string buffer(4096, '\0');
  for (;;) {
    // readlink does not add a NUL and returns at most buffer.size() bytes, so a result that fills
    // the whole buffer may be a cut path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return TextFromUtf8(buffer);
    }
    // Possibly cut short: try again with more room.
    if (buffer.size() >= (1u << 20)) return {};
    // The buffer doubles 4096, 8192, … and the search gives up with an empty result once it
    // reaches 1 MiB.
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::u16string> HostArguments() {
  // The arguments, each ended by a NUL.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> arguments;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    // Each argument ends at a NUL, or at the end of the bytes for a last one without it. A final
    // NUL adds no empty argument, since start then equals the size.
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(TextFromUtf8(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return arguments;
}

std::u16string HostCommandLine() {
  std::u16string commandLine;
  for (std::u16string argument : HostArguments()) {
    // Quotes are dropped, not escaped; an argument that is empty or holds a space or control
    // character is then wrapped in quotes, e.g. a b"c becomes "a bc".
    std::erase(argument, u'"');
    bool quote = argument.empty();
    for (char16_t c : argument) quote = quote || c <= u' ';
    if (!commandLine.empty()) commandLine += u' ';
    if (quote) {
      commandLine.append(u"\"").append(argument).append(u"\"");
    } else {
      commandLine += argument;
    }
  }
  return commandLine;
}

bool HostThreadTimes(uint64_t* kernelTime, uint64_t* userTime) {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return false;
  const auto ticks = [](const timeval& time) {
    // The result is in 100 ns units: 1 s 500000 µs gives 10,000,000 + 5,000,000 = 15,000,000.
    return static_cast<uint64_t>(time.tv_sec) * 10'000'000 +
           static_cast<uint64_t>(time.tv_usec) * 10;
  };
  *kernelTime = ticks(usage.ru_stime);
  *userTime = ticks(usage.ru_utime);
  return true;
}

uint64_t HostThreadCycles() {
  struct timespec time {};
  // These are nanoseconds of this thread's CPU time; 0 also stands for failure.
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) != 0) return 0;
  return static_cast<uint64_t>(time.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(time.tv_nsec);
}
