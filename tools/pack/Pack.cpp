// vardeno-pack: turns an install script and a payload folder into the installer's resources:
// the script itself ("INSTALLSCRIPT") and one compressed container per entry ("F0", "F1", ...
// in script order), written as files plus a resource script for windres and a resource table
// that can be appended to an executable.
//   vardeno-pack SCRIPT PAYLOAD_FOLDER OUTPUT_FOLDER
#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compress/LZMAContainer.h"
#include "lib/formats/uResourceTable.h"
#include "tools/common/ToolFiles.h"
#include "tools/pack/PackScript.h"

namespace fs = std::filesystem;

namespace {

// The container of one file (compress/LZMAContainer.h): normal mode, 32 MiB dictionary, 64 fast
// bytes, binary-tree match finder.
std::optional<std::vector<uint8_t>> Compress(const std::vector<uint8_t>& bytes,
                                             std::string& error) {
  // The preset fills every field of options; the four lines below then override only dictionary,
  // mode, fast bytes and match finder.
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  // 32 << 20 = 33,554,432 bytes.
  options.dict_size = 32u << 20;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = 64;
  options.mf = LZMA_MF_BT4;
  std::vector<uint8_t> container;
  if (!ContainerEncode(bytes, options, container, error)) return std::nullopt;
  return container;
}

// Writes the path with forward slashes and backslash-escapes any quote or backslash left, for a
// string in the resource script: C:/a"b becomes "C:/a\"b".
std::string RcQuoted(const fs::path& path) {
  std::string text = path.generic_string();
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 is kept for wrong usage; every other failure returns 1.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SCRIPT PAYLOAD_FOLDER OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path scriptPath = argv[1], payload = argv[2], out = argv[3];
  const auto scriptBytes = ToolFileRead(scriptPath);
  if (!scriptBytes) {
    std::fprintf(stderr, "%s: cannot read the install script\n", scriptPath.string().c_str());
    return 1;
  }
  std::vector<TPackEntry> entries;
  std::string problem;
  if (!PackScriptParse(*scriptBytes, entries, problem)) {
    std::fprintf(stderr, "%s:%s\n", scriptPath.string().c_str(), problem.c_str());
    return 1;
  }
  // A script whose lines are all comments or empty parses fine but is refused here before any work
  // starts.
  if (entries.empty()) {
    std::fprintf(stderr, "%s: the script lists no files\n", scriptPath.string().c_str());
    return 1;
  }

  const auto started = std::chrono::steady_clock::now();
  // Files are compressed on as many threads as the machine has; the results are written in
  // script order.
  struct TResult {
    std::optional<std::vector<uint8_t>> Container;
    size_t InputSize = 0;
    std::string Error;
  };
  // Sized before the workers start, so each result has a fixed slot; each index is claimed by one
  // thread only, so the slots need no lock.
  std::vector<TResult> results(entries.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // next++ is atomic, so each index is handed out once; a thread stops when it claims an index
    // past the end. With 3 entries and 2 threads: 0 and 1, then 2, then 3 and 4 end both.
    for (size_t i = next++; i < entries.size(); i = next++) {
      // On failure this returns an empty path with its reason in Error, and Container stays empty,
      // which the check after the join counts as a failure.
      const fs::path file = PackPayloadFile(payload, entries[i], results[i].Error);
      if (file.empty()) continue;
      const auto bytes = ToolFileRead(file);
      if (!bytes) {
        results[i].Error = "cannot read " + file.string();
        continue;
      }
      results[i].InputSize = bytes->size();
      // nullopt when encoding fails, with the reason left in Error by ContainerEncode.
      results[i].Container = Compress(*bytes, results[i].Error);
    }
  };
  // hardware_concurrency may return 0, so at least one thread runs, and never more than 8: 16
  // cores give 8, 0 give 1.
  const unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 8));
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  // All workers must finish before results are read.
  for (auto& worker : workers) worker.join();

  // Every entry that failed is named; nothing is written unless all of them were packed.
  size_t failures = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (results[i].Container) continue;
    std::fprintf(stderr, "%s:%d: \"%s\": %s\n", scriptPath.string().c_str(), entries[i].Line,
                 entries[i].Text.c_str(), results[i].Error.c_str());
    ++failures;
  }
  if (failures != 0) {
    std::fprintf(stderr, "nothing written: %zu of %zu entries could not be packed\n", failures,
                 entries.size());
    return 1;
  }

  std::error_code ignored;
  // An error here is not reported itself; the write just below then fails and names the file.
  fs::create_directories(out, ignored);
  TResourceTable table;
  table.Add("INSTALLSCRIPT", *scriptBytes);
  if (!ToolFileWrite(out / "INSTALLSCRIPT.bin", *scriptBytes)) {
    std::fprintf(stderr, "cannot write %s\n", (out / "INSTALLSCRIPT.bin").string().c_str());
    return 1;
  }
  std::string rc = "// Made by vardeno-pack from " + scriptPath.filename().string() + "\n";
  rc += "INSTALLSCRIPT RCDATA " + RcQuoted(fs::absolute(out / "INSTALLSCRIPT.bin")) + "\n";
  uint64_t totalIn = 0, totalOut = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TPackEntry& entry = entries[i];
    const std::vector<uint8_t>& container = *results[i].Container;
    // The name comes from the entry's index, not from the order threads finished, so F0, F1, ...
    // follow the script.
    const std::string name = "F" + std::to_string(i);
    const fs::path file = out / (name + ".lzma");
    if (!ToolFileWrite(file, container)) {
      std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
      return 1;
    }
    table.Add(name, container);
    rc += name + " RCDATA " + RcQuoted(fs::absolute(file)) + "\n";
    // 64-bit totals, since the sizes of many files can add up past what a 32-bit size_t holds.
    totalIn += results[i].InputSize;
    totalOut += container.size();
    std::printf("%-5s %10zu -> %10zu  %s\n", name.c_str(), results[i].InputSize, container.size(),
                entry.Text.c_str());
  }
  // Absolute paths are written, so the resource script works from whatever folder windres runs in.
  if (!ToolFileWrite(out / "resources.rc", std::vector<uint8_t>(rc.begin(), rc.end()))) {
    std::fprintf(stderr, "cannot write %s\n", (out / "resources.rc").string().c_str());
    return 1;
  }
  if (!ToolFileWrite(out / "resources.table", table.Bytes())) {
    std::fprintf(stderr, "cannot write the resource table\n");
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("packed %zu files: %llu -> %llu bytes (%.1f %%) in %.2f s\n", entries.size(),
              static_cast<unsigned long long>(totalIn), static_cast<unsigned long long>(totalOut),
              totalIn ? 100.0 * static_cast<double>(totalOut) / static_cast<double>(totalIn) : 0.0,
              seconds);
  return 0;
}
