// Who besides root (and the users trusted) could replace a file, and so
// choose what a browser starts: the one judgement install and the doctor
// share.
#pragma once

#include <string>
#include <vector>

#include "register/browsers/writers.h"
#include "util/root.h"

namespace tarnwick::registration {

// Who besides root and the `trusted` users could replace what is at `path`
// (the `kind` of thing it is: "manifest", "host"), each as a sentence that
// says who, that they `consequence`, and the command that stops them. Under
// `root` nothing above it is judged. Per user
// (`perUser`), a directory that only its group may write is not counted: a
// group of one's own is common there.
// Where `path` came from someone else (a manifest a sandbox or another user
// could have written named it), `remedies` is false: a command built from
// it could be aimed anywhere of the user's, so none is given.
std::vector<std::string> replaceableBy(const std::string& path, const std::string& kind,
                                       const std::vector<unsigned>& trusted, const Root& root,
                                       bool perUser, const std::string& consequence,
                                       bool remedies = true);

// Who besides root may own what every user's browser reads: under a `root`
// that a user staged, that user.
std::vector<unsigned> othersTrusted(const std::string& file, const Root& root);

// Who but root (or the user who staged the tree under `root`) can replace
// the system-wide manifest `file`, each a sentence with its remedy: a
// manifest or a directory that is a link, and what replaceableBy finds.
std::vector<std::string> othersCanReplace(const std::string& file, const Root& root);

// The remedy for a manifest directory that cannot be read (its mode shuts
// out even its owner, so the browser sees no manifest in it): the command
// that makes it readable again, through sudo for every user's
// (`systemWide`), or, where someone else could have put something else at
// that path (another user, or a sandbox of `writers`), why no command is
// given. Said after "make it readable again".
std::string readableAgain(const std::string& directory, bool systemWide, const Writers& writers);

}  // namespace tarnwick::registration
