// Helpers shared by the tests.
#include "lib/testing/uTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

// The reporter is given an alert's type and message, and only the message is kept. FPrevious holds
// whatever reporter was installed before, so the destructor can put it back. The lambda captures
// this, which stays valid because copying is deleted and the destructor swaps the reporter out
// first.
TAlertCapture::TAlertCapture() {
  FPrevious = ProblemReporterSet([this](std::u16string_view, std::u16string_view message) {
    TMutexLock guard(FLock);
    FMessages.emplace_back(message);
  });
}

// Captures must end in reverse order of creation. Otherwise a later capture's destructor would
// reinstall a reporter that points at a capture already gone.
TAlertCapture::~TAlertCapture() { ProblemReporterSet(std::move(FPrevious)); }

std::vector<std::u16string> TAlertCapture::Messages() const {
  // Returns a copy taken under the lock, so a caller can read it while other threads keep adding.
  TMutexLock guard(FLock);
  return FMessages;
}

size_t TAlertCapture::Count() const {
  TMutexLock guard(FLock);
  return FMessages.size();
}

void TestAlertsFailInstall() {
  ProblemReporterSet([](std::u16string_view type, std::u16string_view message) {
    // ADD_FAILURE marks the running test failed without stopping it.
    ADD_FAILURE() << "unexpected " << TextToUtf8(type) << ": \"" << TextToUtf8(message) << "\"";
  });
}

std::vector<uint8_t> TestMixedBytes(size_t size, uint64_t seed) {
  static constexpr char kWords[] =
      "the file protection driver keeps every volume safe while the installer moves files ";
  TTestRandom random(seed);
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    // Each run is 1 to 4096 bytes long.
    const size_t run = 1 + random.Below(4096);
    switch (random.Below(3)) {
      case 0:  // text
        for (size_t i = 0; i < run; ++i)
          bytes.push_back(
              static_cast<uint8_t>(kWords[(i * 7 + random.Below(3)) % (sizeof(kWords) - 1)]));
        break;
      case 1:  // a repeat of earlier bytes
        if (!bytes.empty()) {
          const size_t from = random.Below(bytes.size());
          // bytes.size() grows with every push, so i % (bytes.size() - from) is always i. The run
          // is therefore an overlapping copy. With 10 bytes and from = 8, it copies bytes 8, 9,
          // then the new byte 10 (a copy of 8), and so on.
          for (size_t i = 0; i < run; ++i) bytes.push_back(bytes[from + i % (bytes.size() - from)]);
        }
        break;
      default:  // noise
        // Takes the top 8 bits of each output.
        for (size_t i = 0; i < run; ++i) bytes.push_back(static_cast<uint8_t>(random.Next() >> 56));
        break;
    }
  }
  // The last run usually overshoots the size, so the result is cut back to it.
  bytes.resize(size);
  return bytes;
}

uint64_t TestSeed() {
  uint64_t seed = 0;
  if (const char* text = std::getenv("VARDENO_TEST_SEED")) {
    seed = std::strtoull(text, nullptr, 10);
  } else {
    std::random_device device;
    // Two 32-bit draws fill the 64-bit seed.
    seed = (uint64_t{device()} << 32) ^ device();
  }
  std::printf("[seed] %llu (set VARDENO_TEST_SEED to repeat)\n",
              static_cast<unsigned long long>(seed));
  return seed;
}
