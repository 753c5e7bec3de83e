// The channel on Windows: a byte-mode named pipe \\.\pipe\NAME, local clients only, with
// overlapped I/O so that writes are time-limited and Close wakes a blocked Read or Accept.
#include <windows.h>

#include <atomic>
#include <string>

#include "lib/host/uHostPipe.h"

namespace {

std::wstring PipePath(std::u16string_view name) {
  std::wstring path = L"\\\\.\\pipe\\";
  for (char16_t c : name) path += static_cast<wchar_t>(c);
  return path;
}

constexpr DWORD kPipeBuffer = 64 * 1024;

std::atomic<THostPipeOpenObserver> GOpenObserver{nullptr};

// Waits for an overlapped operation; its byte count, or -1 on failure, cancelling it when it is
// still running at the time-out or when stop is signalled.
ptrdiff_t OverlappedFinish(HANDLE file, OVERLAPPED& overlapped, DWORD timeoutMs, HANDLE stop) {
  HANDLE events[2] = {overlapped.hEvent, stop};
  const DWORD wait = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeoutMs);
  DWORD count = 0;
  if (wait != WAIT_OBJECT_0) {
    ::CancelIoEx(file, &overlapped);
    ::GetOverlappedResult(file, &overlapped, &count, TRUE);
    return -1;
  }
  if (!::GetOverlappedResult(file, &overlapped, &count, FALSE)) return -1;
  return static_cast<ptrdiff_t>(count);
}

}  // namespace

struct THostPipe::TImpl {
  HANDLE Pipe = INVALID_HANDLE_VALUE;
  HANDLE ReadEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE WriteEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE CloseEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool Server = false;
  ~TImpl() {
    if (Pipe != INVALID_HANDLE_VALUE) {
      if (Server) ::DisconnectNamedPipe(Pipe);
      ::CloseHandle(Pipe);
    }
    for (HANDLE event : {ReadEvent, WriteEvent, CloseEvent}) {
      if (event) ::CloseHandle(event);
    }
  }
};

THostPipe::THostPipe(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
THostPipe::~THostPipe() = default;

void HostPipeSetOpenObserver(THostPipeOpenObserver observer) { GOpenObserver = observer; }

std::unique_ptr<THostPipe> THostPipe::Connect(std::u16string_view name, uint32_t timeoutMs) {
  const std::wstring path = PipePath(name);
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  // Whoever created the name first is the server: it may learn who the client is, but never
  // act as the client (an elevated installer talking to a standard user's fake viewer).
  const DWORD flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  if (const THostPipeOpenObserver observer = GOpenObserver.load()) observer(flags);
  for (;;) {
    HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      auto impl = std::make_unique<TImpl>();
      impl->Pipe = pipe;
      return std::make_unique<THostPipe>(std::move(impl));
    }
    // No server: nothing to wait for. Every instance busy: wait for one, within the time-out.
    if (::GetLastError() != ERROR_PIPE_BUSY) return nullptr;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return nullptr;
    ::WaitNamedPipeW(path.c_str(), static_cast<DWORD>(deadline - now));
  }
}

bool THostPipe::Write(const void* data, size_t size, uint32_t timeoutMs) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  while (size > 0) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = FImpl->WriteEvent;
    ::ResetEvent(overlapped.hEvent);
    const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    if (!::WriteFile(FImpl->Pipe, bytes, chunk, nullptr, &overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    const ptrdiff_t written = OverlappedFinish(
        FImpl->Pipe, overlapped, static_cast<DWORD>(deadline - now), FImpl->CloseEvent);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

ptrdiff_t THostPipe::Read(void* data, size_t size) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = FImpl->ReadEvent;
  ::ResetEvent(overlapped.hEvent);
  const DWORD chunk = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
  if (!::ReadFile(FImpl->Pipe, data, chunk, nullptr, &overlapped)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
    if (error != ERROR_IO_PENDING) return -1;
  }
  const ptrdiff_t got = OverlappedFinish(FImpl->Pipe, overlapped, INFINITE, FImpl->CloseEvent);
  if (got < 0) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return 0;
  }
  return got;
}

void THostPipe::Close() { ::SetEvent(FImpl->CloseEvent); }

struct THostPipeServer::TImpl {
  std::wstring Path;
  HANDLE Next = INVALID_HANDLE_VALUE;  // the instance the next client connects to
  HANDLE ConnectEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE CloseEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~TImpl() {
    if (Next != INVALID_HANDLE_VALUE) ::CloseHandle(Next);
    ::CloseHandle(ConnectEvent);
    ::CloseHandle(CloseEvent);
  }
  HANDLE NewInstance(bool first) {
    return ::CreateNamedPipeW(
        Path.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, nullptr);
  }
};

THostPipeServer::THostPipeServer(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
THostPipeServer::~THostPipeServer() = default;

std::unique_ptr<THostPipeServer> THostPipeServer::Listen(std::u16string_view name,
                                                         std::u16string* error) {
  auto impl = std::make_unique<TImpl>();
  impl->Path = PipePath(name);
  // A server listens when the name has an instance: free (the wait succeeds) or all busy (it
  // times out); only with no instance at all is the name unknown. FILE_FLAG_FIRST_PIPE_INSTANCE
  // also refuses a server that starts at the same moment, but Wine ignores it.
  const bool taken =
      ::WaitNamedPipeW(impl->Path.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND;
  impl->Next = taken ? INVALID_HANDLE_VALUE : impl->NewInstance(true);
  if (impl->Next == INVALID_HANDLE_VALUE) {
    const DWORD code = taken ? ERROR_ACCESS_DENIED : ::GetLastError();
    if (error) {
      std::u16string digits;
      for (char c : std::to_string(code)) digits += static_cast<char16_t>(c);
      *error = code == ERROR_ACCESS_DENIED
                   ? u"another viewer is listening at " + HostPipeAddress(name)
                   : u"cannot listen at " + HostPipeAddress(name) + u": error " + digits;
    }
    return nullptr;
  }
  return std::make_unique<THostPipeServer>(std::move(impl));
}

std::unique_ptr<THostPipe> THostPipeServer::Accept() {
  while (FImpl->Next != INVALID_HANDLE_VALUE &&
         ::WaitForSingleObject(FImpl->CloseEvent, 0) != WAIT_OBJECT_0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = FImpl->ConnectEvent;
    ::ResetEvent(overlapped.hEvent);
    bool connected = ::ConnectNamedPipe(FImpl->Next, &overlapped) != 0;
    if (!connected) {
      const DWORD error = ::GetLastError();
      // A client that connected before this call (ERROR_PIPE_CONNECTED), or that connected,
      // wrote and left meanwhile (ERROR_NO_DATA): either way its bytes are there to be read.
      if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        connected = OverlappedFinish(FImpl->Next, overlapped, INFINITE, FImpl->CloseEvent) >= 0;
      }
    }
    if (!connected) {
      // The connection failed: the instance is reused.
      if (::WaitForSingleObject(FImpl->CloseEvent, 0) == WAIT_OBJECT_0) break;
      ::DisconnectNamedPipe(FImpl->Next);
      continue;
    }
    auto impl = std::make_unique<THostPipe::TImpl>();
    impl->Pipe = FImpl->Next;
    impl->Server = true;
    // The next instance exists before this one is handed on, so that a client never finds the
    // name without an instance (it would be told that no server listens).
    FImpl->Next = FImpl->NewInstance(false);
    return std::make_unique<THostPipe>(std::move(impl));
  }
  return nullptr;
}

void THostPipeServer::Close() { ::SetEvent(FImpl->CloseEvent); }

std::u16string HostPipeAddress(std::u16string_view name) {
  return u"\\\\.\\pipe\\" + std::u16string(name);
}
