// The channel on Linux: a Unix-domain stream socket whose file sits in a folder private to the
// user ($XDG_RUNTIME_DIR, or /tmp/vardeno-UID made with mode 0700).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "lib/host/uHostPipe.h"
#include "lib/platform/uPlatformText.h"

namespace {

std::string SocketFolder() {
  if (const char* runtime = ::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    return runtime;
  }
  std::string folder = "/tmp/vardeno-" + std::to_string(::getuid());
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

std::string SocketPath(std::u16string_view name) {
  return SocketFolder() + "/" + TextToUtf8(name) + ".sock";
}

// Why the socket folder cannot be trusted: it is not a folder of this user's that only this user
// may enter (another user could put a socket of theirs in it, or take the name); empty when it
// is.
std::string FolderDistrust() {
  const std::string folder = SocketFolder();
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return "the socket folder " + folder + " cannot be used: " + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) return "the socket folder " + folder + " is not a folder";
  if (info.st_uid != ::geteuid()) {
    return "the socket folder " + folder + " belongs to another user (uid " +
           std::to_string(info.st_uid) + ")";
  }
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
    return "the socket folder " + folder + " is open to other users (mode " + mode + ")";
  }
  return {};
}

// A file at the socket's path that another user owns (for a client: anything there that is not
// this user's socket) is neither connected to nor replaced.
bool SocketFileDistrusted(const char* path, bool forClient) {
  struct stat info {};
  if (::lstat(path, &info) != 0) return false;  // nothing there: connect or bind says so
  return info.st_uid != ::geteuid() || (forClient && !S_ISSOCK(info.st_mode));
}

// False when the name cannot be an address (too long for sun_path, empty or with a '/').
bool SocketAddress(std::u16string_view name, sockaddr_un& address) {
  const std::string path = SocketPath(name);
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (name.empty() || name.find(u'/') != std::u16string_view::npos ||
      path.size() >= sizeof address.sun_path) {
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct THostPipe::TImpl {
  int Fd = -1;
  std::atomic<bool> Closed{false};
};

THostPipe::THostPipe(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
THostPipe::~THostPipe() {
  if (FImpl->Fd >= 0) ::close(FImpl->Fd);
}

std::unique_ptr<THostPipe> THostPipe::Connect(std::u16string_view name, uint32_t timeoutMs) {
  sockaddr_un address;
  if (!SocketAddress(name, address)) return nullptr;
  if (!FolderDistrust().empty() || SocketFileDistrusted(address.sun_path, true)) return nullptr;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  // A missing or dead server refuses at once; a server whose backlog is full makes a
  // non-blocking connect wait (EAGAIN), which is bounded here by retrying until the time-out.
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EINPROGRESS) && NowMs() < deadline) {
      ::usleep(10000);
      continue;
    }
    ::close(fd);
    return nullptr;
  }
  auto impl = std::make_unique<TImpl>();
  impl->Fd = fd;
  return std::make_unique<THostPipe>(std::move(impl));
}

bool THostPipe::Write(const void* data, size_t size, uint32_t timeoutMs) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const int64_t deadline = NowMs() + timeoutMs;
  while (size > 0) {
    if (FImpl->Closed) return false;
    const ssize_t written = ::send(FImpl->Fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      bytes += written;
      size -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd p{FImpl->Fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left > 100 ? 100 : left));
      continue;
    }
    return false;
  }
  return true;
}

ptrdiff_t THostPipe::Read(void* data, size_t size) {
  for (;;) {
    if (FImpl->Closed) return -1;
    const ssize_t got = ::recv(FImpl->Fd, data, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // Waits in short steps so that Close from another thread is seen.
    pollfd p{FImpl->Fd, POLLIN, 0};
    ::poll(&p, 1, 100);
  }
}

void THostPipe::Close() {
  FImpl->Closed = true;
  ::shutdown(FImpl->Fd, SHUT_RDWR);
}

struct THostPipeServer::TImpl {
  int Fd = -1;
  std::string Path;
  std::atomic<bool> Closed{false};
};

THostPipeServer::THostPipeServer(std::unique_ptr<TImpl> impl) : FImpl(std::move(impl)) {}
THostPipeServer::~THostPipeServer() {
  if (FImpl->Fd >= 0) {
    ::close(FImpl->Fd);
    ::unlink(FImpl->Path.c_str());
  }
}

std::unique_ptr<THostPipeServer> THostPipeServer::Listen(std::u16string_view name,
                                                         std::u16string* error) {
  sockaddr_un address;
  if (!SocketAddress(name, address)) {
    if (error) *error = u"the name \"" + std::u16string(name) + u"\" cannot be a socket's name";
    return nullptr;
  }
  if (const std::string distrust = FolderDistrust(); !distrust.empty()) {
    if (error) *error = TextFromUtf8(distrust);
    return nullptr;
  }
  if (SocketFileDistrusted(address.sun_path, false)) {
    if (error) {
      *error = u"another user's file is at " + HostPipeAddress(name) + u": it is left alone";
    }
    return nullptr;
  }
  // A socket file that nobody answers on is left over from a server that ended; one that
  // answers belongs to a running server, which keeps it.
  if (THostPipe::Connect(name, 200) != nullptr) {
    if (error) *error = u"another viewer is listening at " + HostPipeAddress(name);
    return nullptr;
  }
  ::unlink(address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    if (error) {
      *error =
          u"cannot listen at " + HostPipeAddress(name) + u": " + TextFromUtf8(std::strerror(errno));
    }
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  auto impl = std::make_unique<TImpl>();
  impl->Fd = fd;
  impl->Path = address.sun_path;
  return std::make_unique<THostPipeServer>(std::move(impl));
}

std::unique_ptr<THostPipe> THostPipeServer::Accept() {
  while (!FImpl->Closed) {
    pollfd p{FImpl->Fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    const int fd = ::accept4(FImpl->Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return nullptr;
    }
    auto impl = std::make_unique<THostPipe::TImpl>();
    impl->Fd = fd;
    return std::make_unique<THostPipe>(std::move(impl));
  }
  return nullptr;
}

void THostPipeServer::Close() { FImpl->Closed = true; }

std::u16string HostPipeAddress(std::u16string_view name) { return TextFromUtf8(SocketPath(name)); }
