// Host pipes: what the log transport and its viewer rely on, on the real host.
#include "lib/host/uHostPipe.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

#ifdef __linux__
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>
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
  if (!address.starts_with(u"\\\\.\\"))
    std::filesystem::remove(std::filesystem::path(address), ignored);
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
// Each test points XDG_RUNTIME_DIR at a folder of its own for its duration.
class HostPipeFolder : public testing::Test {
 protected:
  void SetUp() override {
    FFolder = std::filesystem::temp_directory_path() /
              ("vardeno-pipe-owner-" + std::to_string(::getpid()));
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    std::filesystem::permissions(FFolder, std::filesystem::perms::owner_all);
    const char* saved = ::getenv("XDG_RUNTIME_DIR");
    FHadSaved = saved != nullptr;
    if (FHadSaved) FSaved = saved;
    Use(FFolder);
  }
  void TearDown() override {
    if (FHadSaved) {
      ::setenv("XDG_RUNTIME_DIR", FSaved.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    if (::geteuid() == 0) ::chown(FFolder.c_str(), 0, 0);
    std::filesystem::permissions(FFolder, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(FFolder);
  }
  static void Use(const std::filesystem::path& folder) {
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  // Listen and Connect both refuse; Listen's reason has the text.
  static void ExpectRefused(const std::string& reasonHas) {
    const std::u16string name = PrivateName();
    std::u16string error;
    EXPECT_FALSE(THostPipeServer::Listen(name, &error));
    EXPECT_NE(std::string(error.begin(), error.end()).find(reasonHas), std::string::npos)
        << std::string(error.begin(), error.end());
    EXPECT_FALSE(THostPipe::Connect(name, 200));
  }
  std::filesystem::path FFolder;

 private:
  bool FHadSaved = false;
  std::string FSaved;
};

constexpr uid_t kOtherUser = 65534;  // nobody

TEST_F(HostPipeFolder, AFolderOpenToOthersIsRefused) {
  std::filesystem::permissions(FFolder, std::filesystem::perms::all);
  ExpectRefused("is open to other users (mode 777)");
}

TEST_F(HostPipeFolder, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(FFolder.c_str(), kOtherUser, 0), 0);
  } else {
    // An unprivileged user cannot give a folder away; the root folder is another user's.
    Use("/");
  }
  ExpectRefused("belongs to another user");
}

// The folder is this user's and a server listens, but its socket file is then another user's
// (as if that user had made it): a client does not connect, and a second server neither
// replaces nor shares it. Giving the file away needs root (the test command runs as root).
TEST_F(HostPipeFolder, ASocketFileOfAnotherUserIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a socket file to another user";
  const std::u16string name = PrivateName();
  std::u16string error;
  auto server = THostPipeServer::Listen(name, &error);
  ASSERT_TRUE(server) << std::string(error.begin(), error.end());
  EXPECT_TRUE(THostPipe::Connect(name, 2000));
  const std::u16string address = HostPipeAddress(name);
  ASSERT_EQ(::chown(std::string(address.begin(), address.end()).c_str(), kOtherUser, 0), 0);
  EXPECT_FALSE(THostPipe::Connect(name, 200));
  EXPECT_FALSE(THostPipeServer::Listen(name, &error));
  EXPECT_NE(std::string(error.begin(), error.end()).find("another user's file"), std::string::npos);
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
  constexpr uint32_t kSqosPresent = 0x00100000;     // SECURITY_SQOS_PRESENT
  constexpr uint32_t kLevelBits = 0x00030000;       // SECURITY_ANONYMOUS ... SECURITY_DELEGATION
  constexpr uint32_t kIdentification = 0x00010000;  // SECURITY_IDENTIFICATION
  EXPECT_EQ(GOpenFlags & kSqosPresent, kSqosPresent);
  EXPECT_EQ(GOpenFlags & kLevelBits, kIdentification);
}
#endif

}  // namespace
