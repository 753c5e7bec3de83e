// The host's thread names and the running executable's line table, the same on every host.
#include "lib/host/uHostFrames.h"

#include <map>

#include "lib/formats/uResourceTable.h"
#include "lib/host/uHostFile.h"
#include "lib/host/uHostProcess.h"
#include "lib/platform/uThreadSafety.h"

// Per host (uHostFramesLinux.cpp, uHostFramesWin32.cpp): the name the system
// keeps for a thread, and giving it one (an empty name takes the system's name away).
std::u16string HostSystemThreadName(uint32_t threadId);
void HostSystemThreadNameSet(uint32_t threadId, std::u16string_view name);

namespace {

// Static initialisation runs on the main thread.
const uint32_t GMainThreadId = HostThreadId();

struct TNames {
  TMutex Lock;
  std::map<uint32_t, std::u16string> ById GUARDED_BY(Lock);
};

TNames& Names() {
  static TNames* names = new TNames();  // never destroyed: threads may name themselves late
  return *names;
}

TLineTable ReadOwnLineTable() {
  TLineTable table;
  THostFile file;
  uint64_t size = 0;
  if (!file.OpenRead(HostOwnModulePath()) || !file.Size(size)) return table;
  auto read = [&file](uint64_t offset, void* buffer, size_t length) {
    return file.ReadAt(offset, buffer, length);
  };
  std::vector<TResourceTableEntry> entries;
  if (!ResourceTableRead(size, read, entries)) return table;
  for (const TResourceTableEntry& entry : entries) {
    if (entry.Name != TLineTable::kResourceName) continue;
    std::vector<uint8_t> bytes(entry.Size);
    if (read(entry.Offset, bytes.data(), bytes.size())) table.Decode(bytes);
    break;
  }
  return table;
}

}  // namespace

uint32_t HostMainThreadId() { return GMainThreadId; }

void HostThreadNameRecord(uint32_t threadId, std::u16string_view name) {
  if (threadId == 0) return;
  TNames& names = Names();
  TMutexLock lock(names.Lock);
  if (name.empty()) {
    names.ById.erase(threadId);
  } else {
    names.ById[threadId] = std::u16string(name);
  }
}

void HostThreadNameSet(uint32_t threadId, std::u16string_view name) {
  if (threadId == 0) return;
  HostThreadNameRecord(threadId, name);
  HostSystemThreadNameSet(threadId, name);
}

std::u16string HostThreadName(uint32_t threadId) {
  {
    TNames& names = Names();
    TMutexLock lock(names.Lock);
    auto it = names.ById.find(threadId);
    if (it != names.ById.end()) return it->second;
  }
  if (threadId == GMainThreadId) return u"Main Thread";
  return HostSystemThreadName(threadId);
}

const TLineTable& HostOwnLineTable() {
  static const TLineTable* table = new TLineTable(ReadOwnLineTable());
  return *table;
}
