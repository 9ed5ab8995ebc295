// A temporary directory that is removed, with everything in it, at the end of
// the scope; and small file helpers for tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

// An extension ID, the tests' own.
inline const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Environment variables set (or, for nullopt, unset) for the length of a
// scope, and put back as they were at its end.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& changes);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// A browser that has run with `profile` as its user data directory: it
// keeps its "Local State" there, which tells the tool it is here.
void browserHasRun(const std::string& profile);
// Names of the entries of a directory, sorted.
std::vector<std::string> listDirectory(const std::string& path);

}  // namespace tarnwick::testing
