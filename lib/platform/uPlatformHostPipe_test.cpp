// Host pipes: what the log transport and its viewer rely on, on the real host.
#include "lib/platform/uPlatformHostPipe.h"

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

}  // namespace
