/*
 * Test helpers: a temporary directory removed on destruction, environment changes undone on
 * destruction, whole-file reads and writes, a sorted directory listing, and a profile directory
 * made to look like one a browser has used.
 */
#include "scratch.h"

#include <stdlib.h>
#include <unistd.h>  // mkdtemp, on macOS

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarnwick::testing {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-test-XXXXXX").string();
  // If mkdtemp fails, path_ stays empty, and the destructor then removes nothing.
  path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
}

}  // namespace

ScopedEnvironment::ScopedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  for (const auto& [name, value] : changes) {
    const char* before = getenv(name.c_str());
    // An unset variable is saved as nullopt, so the destructor unsets it again instead of leaving
    // it set to an empty string.
    saved_[name] = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    put(name, value);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : saved_) put(name, value);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> listDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // If the path cannot be opened, the error is swallowed and the result is an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  // Sorting makes the order fixed, so tests can compare the result with a literal vector.
  std::sort(names.begin(), names.end());
  return names;
}

void browserHasRun(const std::string& profile) {
  std::filesystem::create_directories(profile);
  writeFile(profile + "/Local State", "{}");
}

}  // namespace tarnwick::testing
