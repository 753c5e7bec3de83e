// The Sim's executable resources: resources added in memory and the resource table appended
// to a host file.
#include <fstream>
#include <string>
#include <utility>

#include "lib/formats/uResourceTable.h"
#include "lib/host/uHost.h"
#include "lib/platform/uPlatformSim.h"
#include "lib/platform/uPlatformText.h"

// One resource, either added in memory or read on demand from the table appended to a host file.
// Its address serves as both the HRSRC and the HGLOBAL handed out.
struct TSimResources::TResource {
  // Stays empty until Loaded for a table resource.
  std::vector<uint8_t> Bytes;  // for a table resource, once loaded
  // For a table resource, known from the table before any bytes are read.
  uint64_t Size = 0;
  // A table resource: the host file and where its bytes lie in it, and whether they were read.
  bool FromTable = false;
  std::filesystem::path File;
  uint64_t FileOffset = 0;
  bool Loaded = false;
};

namespace {

// Where a zero-byte resource points.
const uint8_t kNoBytes = 0;

}  // namespace

// The table is not read here but on the first lookup.
TSimResources::TSimResources(TSimMachine& machine)
    : FMachine(machine), FExecutableFile(HostExecutablePath()) {}

TSimResources::~TSimResources() = default;

// The name is stored upper-cased. Adding the same name and type again points the map at the new
// resource, while the old one stays in FAll, so earlier handles still work.
void TSimResources::AddResource(std::u16string_view name, std::vector<uint8_t> bytes,
                                uint16_t type) {
  auto resource = std::make_unique<TResource>();
  resource->Size = bytes.size();
  resource->Bytes = std::move(bytes);
  resource->Loaded = true;
  TMutexLock guard(FLock);
  FAdded[{type, TextUpperAscii(name)}] = resource.get();
  FAll.push_back(std::move(resource));
}

// Only the map entry goes. The resource stays in FAll, so handles found earlier still load and
// give their size.
void TSimResources::RemoveResource(std::u16string_view name, uint16_t type) {
  TMutexLock guard(FLock);
  FAdded.erase({type, TextUpperAscii(name)});
}

// Clearing FTable and FTableRead makes the next lookup read the new file. Resources from the old
// table stay in FAll with their old File.
void TSimResources::SetExecutableFile(std::filesystem::path hostFile) {
  TMutexLock guard(FLock);
  FExecutableFile = std::move(hostFile);
  FTable.clear();
  FTableRead = false;
}

// Every name passed to FindResourceW, in call order, including failed ones.
std::vector<std::u16string> TSimResources::Lookups() const {
  TMutexLock guard(FLock);
  return FLookups;
}

// FTableRead is set first, so a missing, unreadable or damaged file is tried only once per
// SetExecutableFile. Any failure leaves FTable empty.
void TSimResources::ReadTableLocked() {
  if (FTableRead) return;
  FTableRead = true;
  if (FExecutableFile.empty()) return;
  std::ifstream in(FExecutableFile, std::ios::binary | std::ios::ate);
  if (!in) return;
  const auto end = in.tellg();
  if (end < 0) return;
  std::vector<TResourceTableEntry> entries;
  const bool ok = ResourceTableRead(
      static_cast<uint64_t>(end),
      [&](uint64_t offset, void* buffer, size_t length) {
        // clear resets the flags left by an earlier read so that seekg works.
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(length));
        // A read counts as complete when the stream is good, or when it hit end of file after all
        // length bytes arrived.
        return in.good() || (in.eof() && static_cast<size_t>(in.gcount()) == length);
      },
      entries);
  if (!ok) return;
  for (const TResourceTableEntry& entry : entries) {
    std::u16string name;
    try {
      // A name the conversion rejects is skipped.
      name = std::filesystem::path(std::u8string(entry.Name.begin(), entry.Name.end())).u16string();
    } catch (const std::exception&) {
      continue;  // not UTF-8: no name a caller could ask for
    }
    auto resource = std::make_unique<TResource>();
    // Only the location and size are kept. LoadResource reads the bytes.
    resource->FromTable = true;
    resource->File = FExecutableFile;
    resource->FileOffset = entry.Offset;
    resource->Size = entry.Size;
    // The first entry of a name wins, as a second one could not be reached anyway.
    if (FTable.emplace(std::make_pair(win::RT_RCDATA, TextUpperAscii(name)), resource.get())
            .second) {
      // Every table entry takes type RT_RCDATA. A duplicate's TResource is not moved into FAll and
      // is freed at the end of the iteration.
      FAll.push_back(std::move(resource));
    }
  }
}

// Returns the resource only when the pointer is one this object made. Any other pointer gives
// null.
TSimResources::TResource* TSimResources::KnownLocked(win::HRSRC resource) {
  for (const auto& known : FAll) {
    if (known.get() == resource) return known.get();
  }
  return nullptr;
}

// Only a null module, the running executable, is searched. FAdded is tried before FTable, so added
// resources shadow the table's.
win::HRSRC TSimResources::FindResourceW(win::HMODULE module, std::u16string_view name,
                                        uint16_t type) {
  TMutexLock guard(FLock);
  // Recorded before the module check, so refused lookups are listed too.
  FLookups.emplace_back(name);
  if (module != nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ReadTableLocked();
  const auto key = std::make_pair(type, TextUpperAscii(name));
  for (const auto* resources : {&FAdded, &FTable}) {
    const auto found = resources->find(key);
    if (found != resources->end()) return found->second;
  }
  bool typeKnown = false;
  for (const auto* resources : {&FAdded, &FTable}) {
    for (const auto& [typeAndName, resource] : *resources) typeKnown |= typeAndName.first == type;
  }
  // The error depends on whether any resource of the type exists. F1 of type 3, asked for as
  // RT_RCDATA, gives name-not-found.
  SimSetLastError(typeKnown ? win::ERROR_RESOURCE_NAME_NOT_FOUND
                            : win::ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// A table resource is read from File on its first load, and later loads return the same object.
win::HGLOBAL TSimResources::LoadResource(win::HMODULE module, win::HRSRC resource) {
  TMutexLock guard(FLock);
  TResource* known = module == nullptr ? KnownLocked(resource) : nullptr;
  if (known == nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!known->Loaded) {
    std::vector<uint8_t> bytes;
    std::ifstream in(known->File, std::ios::binary);
    try {
      // A Size too large to allocate is reported as ERROR_NOT_ENOUGH_MEMORY.
      bytes.resize(known->Size);
    } catch (const std::exception&) {
      SimSetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    in.seekg(static_cast<std::streamoff>(known->FileOffset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A short read or an unopenable file leaves Loaded false, so a later call tries again.
    if (!in || static_cast<uint64_t>(in.gcount()) != known->Size) {
      SimSetLastError(win::ERROR_RESOURCE_DATA_NOT_FOUND);
      return nullptr;
    }
    known->Bytes = std::move(bytes);
    known->Loaded = true;
  }
  return known;
}

// A handle that has not been loaded gives null without setting the last error.
const void* TSimResources::LockResource(win::HGLOBAL loaded) {
  TMutexLock guard(FLock);
  TResource* known = KnownLocked(loaded);
  if (known == nullptr || !known->Loaded) return nullptr;
  // An empty resource still gets a non-null pointer.
  return known->Bytes.empty() ? &kNoBytes : known->Bytes.data();
}

win::DWORD TSimResources::SizeofResource(win::HMODULE module, win::HRSRC resource) {
  TMutexLock guard(FLock);
  TResource* known = module == nullptr ? KnownLocked(resource) : nullptr;
  if (known == nullptr) {
    SimSetLastError(win::ERROR_INVALID_HANDLE);
    return 0;
  }
  // The size comes from the table without any load.
  return static_cast<win::DWORD>(known->Size);
}
