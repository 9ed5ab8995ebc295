// The recipe of an atomic replacement, written once over the steps of a
// Directory, so that every step can be made to fail in a test.
#include "platform/os_atomic_write.h"

#include <cerrno>

#include "platform/os.h"

namespace tarnwick::os {

Status replaceFile(Directory& directory, const std::string& name, ByteSource& bytes, WriteMode mode,
                   bool clearAbandoned) {
  // Clearing and removing here only tidy up: when they fail, leftover
  // temporary files remain (hidden, and cleared by a later writer), never a
  // wrong target, so the write's own outcome is what is reported.
  if (clearAbandoned) (void)directory.clearAbandoned(name);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<TemporaryFile> file;
    if (Status created = directory.createTemporary(name, mode, &file); !created.ok()) {
      return created;
    }
    // The text is handed over a few pieces at a time, and from its start
    // again for each new file.
    if (attempt > 0) bytes.restart();
    Status step;
    for (auto pieces = bytes.next(); step.ok() && !pieces.empty(); pieces = bytes.next()) {
      step = file->write(pieces);
    }
    if (step.ok()) step = file->sync();
    if (!step.ok()) {
      (void)directory.remove(file->name());
      return step;
    }
    step = directory.rename(file->name(), name);
    if (step.ok()) {
      // Closed only after the rename: the lock tells other writers that the
      // file is in use until it has become the target.
      file.reset();
      return directory.sync();
    }
    // A rename that finds no file means that another writer's clean-up took
    // the new file for abandoned in the moment before it was locked: it is
    // gone already, and is written again.
    if (!step.notFound()) {
      (void)directory.remove(file->name());
      return step;
    }
  }
  return Status::failure(EAGAIN);
}

}  // namespace tarnwick::os
