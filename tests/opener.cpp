#include "opener.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os_systems.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

// `text` as one single-quoted word of the shell.
std::string quoted(const std::string& text) {
  std::string word = "'";
  // Each quote closes the word, adds an escaped quote and reopens: it's becomes 'it'\''s'.
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace

void writeOpener(const std::string& directory, const std::string& record, int watchedDescriptor,
                 const std::string& extra) {
  const std::string path = directory + "/" + std::string(urlOpener(currentSystem()));
  writeFile(path, "#!/bin/sh\nexec " + quoted(TARNWICK_OPENER_PROBE) + " " + quoted(record) + " " +
                      std::to_string(watchedDescriptor) + " " + quoted(extra) + " \"$@\"\n");
  // Without the execute bits, a search of PATH would pass the script over.
  chmod(path.c_str(), 0755);
}

std::string awaitOpenerRecord(const std::string& record, int runs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    const std::string text = readFile(record);
    // Two runs wait for 12 newlines; at the deadline, whatever has arrived is returned.
    if (std::count(text.begin(), text.end(), '\n') >= 6 * runs ||
        std::chrono::steady_clock::now() >= deadline) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarnwick::testing
