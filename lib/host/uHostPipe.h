// A byte-stream channel between processes of one machine, named by a short text: a named pipe
// on Windows (\\.\pipe\NAME), a Unix-domain socket on Linux (NAME.sock in $XDG_RUNTIME_DIR, or
// in /tmp/vardeno-UID when that is not set; the folder is made private to the user). Whoever
// holds the name is not trusted with the client's identity: on Windows the client lets the
// server identify it but never impersonate it; on Linux a folder or socket file that another
// user owns (or a folder that others may write or search) is refused by both ends. Not
// modelled by the Sim: it always talks to the real host. One implementation per host:
// uHostPipeLinux.cpp, uHostPipeWin32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// One connected end of a channel. Read and Write may run on two threads at once; Close may be
// called from any thread and makes a blocked Read return.
class THostPipe {
 public:
  struct TImpl;
  explicit THostPipe(std::unique_ptr<TImpl> impl);
  ~THostPipe();
  THostPipe(const THostPipe&) = delete;
  THostPipe& operator=(const THostPipe&) = delete;

  // Connects to the server listening under the name. Fails at once when none listens (no
  // server: nothing is waited for); waits at most timeoutMs for a busy server. Null on failure.
  static std::unique_ptr<THostPipe> Connect(std::u16string_view name, uint32_t timeoutMs);

  // Writes all the bytes, waiting at most timeoutMs in all. False when the peer is gone, on an
  // error or on the time-out (the channel is then unusable: part of the bytes may have gone).
  bool Write(const void* data, size_t size, uint32_t timeoutMs);
  // Blocks until some bytes arrive; their count, 0 at the end of the stream (the peer closed),
  // -1 on an error or after Close.
  ptrdiff_t Read(void* data, size_t size);
  void Close();

 private:
  std::unique_ptr<TImpl> FImpl;
};

// The listening side: accepts any number of clients, one THostPipe each. Accept on one thread;
// Close from any thread.
class THostPipeServer {
 public:
  struct TImpl;
  explicit THostPipeServer(std::unique_ptr<TImpl> impl);
  ~THostPipeServer();
  THostPipeServer(const THostPipeServer&) = delete;
  THostPipeServer& operator=(const THostPipeServer&) = delete;

  // Starts listening under the name. Null, with the reason in *error, when the name is taken by
  // a running server or cannot be used.
  static std::unique_ptr<THostPipeServer> Listen(std::u16string_view name, std::u16string* error);
  // Blocks until a client connects; null after Close or on an error.
  std::unique_ptr<THostPipe> Accept();
  // Stops listening; a blocked Accept returns null.
  void Close();

 private:
  std::unique_ptr<TImpl> FImpl;
};

#ifdef _WIN32
// Hears the flags and attributes that Connect gives CreateFileW (for tests); null: none.
using THostPipeOpenObserver = void (*)(uint32_t flagsAndAttributes);
void HostPipeSetOpenObserver(THostPipeOpenObserver observer);
#endif

// Where a name is listened at on this host: "\\.\pipe\NAME" on Windows, the socket's path on
// Linux. For messages.
std::u16string HostPipeAddress(std::u16string_view name);
