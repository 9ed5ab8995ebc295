// The steps of an atomic replacement, apart from the interface the programs
// use (os.h): the POSIX layer implements them, the recipe strings them
// together once, and the platform's own test puts a failing step in their
// place.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/os.h"
#include "platform/status.h"
#include "util/byte_source.h"

namespace tarnwick::os {

// The steps that writeFileAtomically strings together, in one directory.
// Names are entry names in the directory, never paths.
class TemporaryFile {
 public:
  virtual ~TemporaryFile() = default;  // closes the file and drops its lock
  virtual const std::string& name() const = 0;
  // Every byte of the pieces, in order, or a failure.
  virtual Status write(std::span<const std::string_view> pieces) = 0;
  virtual Status sync() = 0;  // its data on stable storage
};

class Directory {
 public:
  virtual ~Directory() = default;
  // A new file for `target`, created exclusively with a random name that
  // starts with "." and the target's name, given `mode` before anything is
  // written, and locked until it is closed.
  virtual Status createTemporary(const std::string& target, WriteMode mode,
                                 std::unique_ptr<TemporaryFile>* file) = 0;
  // Removes the temporary files of `target` that no live writer holds; fails
  // when the directory cannot be listed (a file that cannot be removed is
  // left for the next writer).
  virtual Status clearAbandoned(const std::string& target) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status remove(const std::string& name) = 0;
  virtual Status sync() = 0;  // its entries on stable storage
};

Status openDirectory(const std::string& path, std::unique_ptr<Directory>* directory);

// The recipe of writeFileAtomically, over the steps of `directory`.
Status replaceFile(Directory& directory, const std::string& name, ByteSource& bytes, WriteMode mode,
                   bool clearAbandoned);
inline Status replaceFile(Directory& directory, const std::string& name, std::string_view bytes,
                          WriteMode mode, bool clearAbandoned) {
  PiecesSource source(std::span(&bytes, 1));
  return replaceFile(directory, name, source, mode, clearAbandoned);
}

}  // namespace tarnwick::os
