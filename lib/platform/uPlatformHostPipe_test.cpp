// Host pipes: what the log transport and its viewer rely on, on the real host.
#include "lib/platform/uPlatformHostPipe.h"

#ifdef _WIN32
#include "lib/platform/uPlatformWin32.h"
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>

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

// A client may connect, write and leave before the server comes to accept it (a busy viewer):
// what it wrote is still delivered, and the server goes on accepting.
TEST(HostPipe, AClientThatLeftBeforeItWasAcceptedIsStillRead) {
  const std::u16string name = PrivateName();
  auto server = THostPipeServer::Listen(name, nullptr);
  ASSERT_TRUE(server);
  {
    auto client = THostPipe::Connect(name, 5000);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->Write("gone before accepted\n", 21, 5000));
  }
  auto served = AcceptWithin(*server, std::chrono::seconds(20));
  ASSERT_TRUE(served) << "the server lost the client that had left";
  EXPECT_EQ(ReadAll(*served), "gone before accepted\n");

  auto next = THostPipe::Connect(name, 5000);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->Write("next\n", 5, 5000));
  next.reset();
  auto servedNext = AcceptWithin(*server, std::chrono::seconds(20));
  ASSERT_TRUE(servedNext);
  EXPECT_EQ(ReadAll(*servedNext), "next\n");
  server->Close();
  Forget(name);
}

TEST(HostPipe, OneServerPerName) {
  const std::u16string name = PrivateName();
  auto server = THostPipeServer::Listen(name, nullptr);
  ASSERT_TRUE(server);
  std::u16string second;
  auto other = THostPipeServer::Listen(name, &second);
#ifdef _WIN32
  if (other && Win32UnderWine()) {
    server->Close();
    GTEST_SKIP() << "Wine differs from Windows here (CreateNamedPipeW ignores FILE_FLAG_FIRST_PIPE_INSTANCE)";
  }
#endif
  EXPECT_FALSE(other);
  EXPECT_TRUE(second == u"another viewer is listening at " + HostPipeAddress(name));
  server->Close();
  Forget(name);
}

TEST(HostPipe, NoServerMeansNoConnectionAtOnce) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(THostPipe::Connect(PrivateName(), 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
