#include "register/cli/invocation.h"

#include <algorithm>
#include <cerrno>

#include "register/base/command_words.h"
#include "register/base/text.h"
#include "register/rules/manifest.h"

namespace tarnwick::registration {

// As root, a per-user command acts in the home that HOME names: run
// through sudo, that is seldom the user's who ran it, and a home that
// another user owns is theirs to change under root's feet.
os::Status refuseUnderSudo(const Options& options) {
  const std::string& what = options.command;
  const Started& started = options.started;
  if (options.everyUser || options.directory || !started.root) return {};
  const std::string home = options.home.value_or("");
  if (const std::optional<std::string>& sudoUser = started.sudoUser) {
    return os::Status::failure(EPERM, std::string("run through sudo, a per-user ") + what +
                                          " would act on the home in HOME (" + home + "), not on " +
                                          *sudoUser + "'s: use " + words::kSystem +
                                          " for every user, or run it without "
                                          "sudo");
  }
  if (!home.empty() && started.homeOwner && *started.homeOwner != 0) {
    return os::Status::failure(EPERM, std::string("HOME is ") + home + ", which belongs to user " +
                                          std::to_string(*started.homeOwner) +
                                          ": as root, a per-user " + what +
                                          " would act in their home; run it as that user, "
                                          "or use " +
                                          words::kSystem + " for every user");
  }
  return {};
}

// The extensions the doctor checks for: those named with --extension-id,
// else those listed where the tool was started (options.started).
std::vector<std::string> extensionIdsToCheck(const Options& options) {
  std::vector<std::string> ids;
  const auto add = [&](const std::string& origin) {
    const std::string id = origin.substr(19, 32);  // chrome-extension://<id>/
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const std::string& origin : options.origins) add(origin);
  if (!ids.empty()) return ids;
  std::string line;
  for (const char c : options.started.listedIds + "\n") {
    if (c == '\n' || c == ',') {
      if (const std::optional<std::string> origin = extensionOrigin(line)) add(*origin);
      line.clear();
    } else if (c != '\r' && c != ' ') {
      line.push_back(c);
    }
  }
  return ids;
}

std::vector<std::string> originsToAllow(const Options& options) {
  std::vector<std::string> origins = options.origins;
  if (origins.empty()) {
    for (const std::string& id : extensionIdsToCheck(options)) {
      origins.push_back("chrome-extension://" + id + "/");
    }
  }
  return origins;
}

}  // namespace tarnwick::registration
