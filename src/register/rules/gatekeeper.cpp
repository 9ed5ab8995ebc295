/*
 * Checks a native host's path against what macOS and Homebrew do to programs. The checks are
 * independent of each other, and each gets only the host path. gatekeeperProblems is a plain
 * substring test. quarantineWarning reads the quarantine attribute and judges it through
 * quarantineOf. upgradeProofPath rewrites a Homebrew keg path by cutting out its version segment.
 */
#include "register/rules/gatekeeper.h"

#include "platform/os.h"
#include "platform/os_systems.h"
#include "register/base/text.h"

namespace tarnwick::registration {

std::vector<std::string> gatekeeperProblems(const std::string& host) {
  std::vector<std::string> problems;
  // Any path holding this segment gives exactly one problem; every other path gives an empty list.
  if (host.find("/AppTranslocation/") != std::string::npos) {
    problems.push_back("the host " + host +
                       " runs from a randomised App Translocation copy, which moves on every "
                       "launch: move the Tarnwick app to /Applications, open it once, and "
                       "register again");
  }
  return problems;
}

// Gatekeeper lets a quarantined program run without the user's approval
// only when it is notarized, which the self-test that follows finds out.
std::optional<std::string> quarantineWarning(const std::string& host) {
  // Off macOS the attribute is never read. No attribute or an approved one gives no warning.
  if (currentSystem() != System::MacOs ||
      quarantineOf(os::extendedAttribute(host, "com.apple.quarantine")) != Quarantine::HeldBack) {
    return std::nullopt;
  }
  return "warning: the host " + host +
         " is quarantined and not approved (com.apple.quarantine): macOS blocks it unless it is "
         "notarized; if the self-test fails, open the Tarnwick app once and allow it, or run "
         "xattr -d com.apple.quarantine " +
         shellWord(host) +
         ". What Tarnwick's installer package installs is never quarantined; a package that is "
         "not signed, Finder will not open (\"cannot be opened because it is from an "
         "unidentified developer\"): allow it under System Settings > Privacy & Security > Open "
         "Anyway, or install it with sudo installer -pkg FILE -target /";
}

// The user-approved flag is the one Apple's own code checks
// (Security: OSX/libsecurity_utilities/lib/unix++.cpp, isUserApproved).
Quarantine quarantineOf(const std::optional<std::string>& attribute) {
  constexpr unsigned long kUserApproved = 0x0040;
  if (!attribute) return Quarantine::None;
  // The flags are the text before the first ';', or the whole attribute when it has none.
  const std::string flags = attribute->substr(0, attribute->find(';'));
  // Empty, longer than 8 digits or not hexadecimal counts as held back. This also keeps std::stoul
  // from throwing on bad text, and 8 hex digits always fit the result.
  if (flags.empty() || flags.size() > 8 ||
      flags.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return Quarantine::HeldBack;
  }
  // For example "0083;..." gives 0x83 & 0x40 = 0, so it is held back, while "00c1" gives 0xc1 &
  // 0x40 = 0x40, so it is approved.
  return (std::stoul(flags, nullptr, 16) & kUserApproved) != 0 ? Quarantine::Approved
                                                               : Quarantine::HeldBack;
}

std::optional<std::string> upgradeProofPath(const std::string& host) {
  const std::size_t cellar = host.find("/Cellar/");
  if (cellar == std::string::npos) return std::nullopt;
  // 8 is the length of "/Cellar/".
  const std::size_t name = cellar + 8;
  const std::size_t version = host.find('/', name);
  if (version == std::string::npos || version == name) return std::nullopt;
  const std::size_t rest = host.find('/', version + 1);
  // An empty name, an empty version, or nothing after the version gives no path.
  if (rest == std::string::npos || rest == version + 1) return std::nullopt;
  // For example "/opt/homebrew/Cellar/tarnwick/1.2/bin/host" becomes "/opt/homebrew" + "/opt/" +
  // "tarnwick" + "/bin/host".
  return host.substr(0, cellar) + "/opt/" + host.substr(name, version - name) + host.substr(rest);
}

}  // namespace tarnwick::registration
