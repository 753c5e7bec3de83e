// Host pipes: what the log transport and its viewer rely on, on the real host.
#include "lib/platform/uPlatformHostPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>

#ifdef __linux__
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::u16string PrivateName() {
  std::u16string name = u"vardeno-pipe-test-";
  for (char c : std::to_string(std::random_device()())) name += static_cast<char16_t>(c);
  return name;
}

// Removes what a server leaves behind on Linux (its socket file).
void Forget(const std::u16string& name) {
  const std::u16string address = HostPipeAddress(name);
  std::error_code ignored;
  if (!address.starts_with(u"\\\\.\\")) std::filesystem::remove(std::filesystem::path(address), ignored);
}

// Reads until the end of the stream (or an error).
std::string ReadAll(THostPipe& pipe) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ptrdiff_t got = pipe.Read(buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Accept on a thread of its own, given up after a time-out (a lost client would block it).
std::unique_ptr<THostPipe> AcceptWithin(THostPipeServer& server, std::chrono::seconds timeout) {
  auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
  if (accepted.wait_for(timeout) != std::future_status::ready) server.Close();
  return accepted.get();
}

TEST(HostPipe, BytesArriveInOrderFromEachClient) {
  const std::u16string name = PrivateName();
  std::u16string error;
  auto server = THostPipeServer::Listen(name, &error);
  ASSERT_TRUE(server) << std::string(error.begin(), error.end());

  auto client = THostPipe::Connect(name, 5000);
  ASSERT_TRUE(client);
  auto served = AcceptWithin(*server, std::chrono::seconds(20));
  ASSERT_TRUE(served);
  std::string sent;
  for (int i = 0; i < 2000; ++i) sent += "line " + std::to_string(i) + "\n";
  std::thread writer([&] {
    EXPECT_TRUE(client->Write(sent.data(), sent.size(), 20000));
    client.reset();  // the end of the stream
  });
  const std::string received = ReadAll(*served);
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes differ";
  writer.join();
  server->Close();
  Forget(name);
}

// Connects, writes the text and leaves at once; false when it could not.
bool SendAndLeave(const std::u16string& name, const std::string& text) {
  auto client = THostPipe::Connect(name, 5000);
  return client && client->Write(text.data(), text.size(), 5000);
}

// A client may connect, write and leave before the server comes to accept it (a busy viewer):
// what it wrote is still delivered, and the server goes on accepting.
TEST(HostPipe, AClientThatLeftBeforeItWasAcceptedIsStillRead) {
  const std::u16string name = PrivateName();
  auto server = THostPipeServer::Listen(name, nullptr);
  ASSERT_TRUE(server);
  for (const std::string text : {"gone before accepted\n", "next\n"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(SendAndLeave(name, text));
    auto served = AcceptWithin(*server, std::chrono::seconds(20));
    ASSERT_TRUE(served) << "the server lost the client that had left";
    EXPECT_EQ(ReadAll(*served), text);
  }
  server->Close();
  Forget(name);
}

TEST(HostPipe, OneServerPerName) {
  const std::u16string name = PrivateName();
  auto server = THostPipeServer::Listen(name, nullptr);
  ASSERT_TRUE(server);
  std::u16string second;
  EXPECT_FALSE(THostPipeServer::Listen(name, &second));
  EXPECT_TRUE(second == u"another viewer is listening at " + HostPipeAddress(name));
  server->Close();
  Forget(name);
}

TEST(HostPipe, NoServerMeansNoConnectionAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(THostPipe::Connect(PrivateName(), 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

#ifdef __linux__
// Whoever can take the name could stand in for the viewer: a socket folder or socket file that
// another user owns, or a folder that others may enter, is refused by both ends, with the reason.
TEST(HostPipe, AFolderOrSocketOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vardeno-pipe-owner-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const char* saved = ::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  constexpr uid_t kOther = 65534;  // nobody
  struct TCase {
    const char* Name;
    uid_t Owner;
    std::filesystem::perms Mode;
    const char* ErrorHas;
  };
  const TCase cases[] = {
      {"another user's folder", kOther, std::filesystem::perms::owner_all, "belongs to another user"},
      {"a folder open to others", 0, std::filesystem::perms::all, "is open to other users (mode 777)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(::chown(folder.c_str(), c.Owner, 0), 0);
    std::filesystem::permissions(folder, c.Mode);
    const std::u16string name = PrivateName();
    std::u16string error;
    EXPECT_FALSE(THostPipeServer::Listen(name, &error));
    EXPECT_NE(std::string(error.begin(), error.end()).find(c.ErrorHas), std::string::npos)
        << std::string(error.begin(), error.end());
    EXPECT_FALSE(THostPipe::Connect(name, 200));
  }
  // The folder is this user's: a server listens, but its socket file is then given to another
  // user (as if that user had made it): a client does not connect, and a second server neither
  // replaces nor shares it.
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  const std::u16string name = PrivateName();
  std::u16string error;
  auto server = THostPipeServer::Listen(name, &error);
  ASSERT_TRUE(server) << std::string(error.begin(), error.end());
  EXPECT_TRUE(THostPipe::Connect(name, 2000));
  const std::u16string address = HostPipeAddress(name);
  ASSERT_EQ(::chown(std::string(address.begin(), address.end()).c_str(), kOther, 0), 0);
  EXPECT_FALSE(THostPipe::Connect(name, 200));
  EXPECT_FALSE(THostPipeServer::Listen(name, &error));
  EXPECT_NE(std::string(error.begin(), error.end()).find("another user's file"), std::string::npos);
  server.reset();
  if (saved != nullptr) {
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::filesystem::remove_all(folder);
}
#endif

#ifdef _WIN32
// The server of the name learns who the client is, but may not act as it: the client opens the
// pipe with identification-level quality of service.
std::atomic<uint32_t> GOpenFlags{0};
TEST(HostPipe, TheClientAllowsIdentificationOnly) {
  const std::u16string name = PrivateName();
  std::u16string error;
  auto server = THostPipeServer::Listen(name, &error);
  ASSERT_TRUE(server);
  HostPipeSetOpenObserver([](uint32_t flags) { GOpenFlags = flags; });
  auto client = THostPipe::Connect(name, 5000);
  HostPipeSetOpenObserver(nullptr);
  ASSERT_TRUE(client);
  constexpr uint32_t kSqosPresent = 0x00100000;    // SECURITY_SQOS_PRESENT
  constexpr uint32_t kLevelBits = 0x00030000;      // SECURITY_ANONYMOUS ... SECURITY_DELEGATION
  constexpr uint32_t kIdentification = 0x00010000; // SECURITY_IDENTIFICATION
  EXPECT_EQ(GOpenFlags & kSqosPresent, kSqosPresent);
  EXPECT_EQ(GOpenFlags & kLevelBits, kIdentification);
}
#endif

}  // namespace
