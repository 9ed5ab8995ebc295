/*
 * Reads a browser app's Info.plist through the plutil under the root and keeps only the product
 * directory and bundle identifier that pass their checks. bundleIdentifier walks a browser's
 * programs with readAppInfo and takes the first identifier found.
 */
#include "register/browsers/app_bundle.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "register/readers/property_list.h"

namespace tarnwick::registration {
namespace {

// Rejects "..", an empty text, and any character outside letters, digits, "-" and ".", so
// "com.example.App" passes and "com..App" fails.
bool isBundleIdentifier(const std::string& id) {
  return !id.empty() && id.find("..") == std::string::npos &&
         std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.';
         });
}

// The end of a value that is not an object stands for "not found", so a plist that is no
// dictionary gives nothing, as does a missing or non-string key.
std::optional<std::string> stringOf(const nlohmann::json& info, const char* key) {
  const auto found = info.is_object() ? info.find(key) : info.end();
  if (found == info.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

AppInfo readAppInfo(const std::string& app, const Root& root, const Writers& writers) {
  AppInfo result;
  // The writers of that plutil's path are handed to the reader along with it.
  const os::StatusOr<nlohmann::json> read =
      readPropertyList(app + "/Contents/Info.plist", root, writers.writersOf(plutilUnder(root)));
  // A plist that cannot be read leaves both fields empty rather than failing.
  if (!read.ok()) return result;
  const nlohmann::json& info = *read;
  if (const std::optional<std::string> product = stringOf(info, "CrProductDirName")) {
    // Relative, on one line, and not climbing out of Application Support.
    if (!product->empty() && product->find('\n') == std::string::npos &&
        product->find("..") == std::string::npos && (*product)[0] != '/') {
      result.productDirectory = product;
    }
  }
  if (const std::optional<std::string> id = stringOf(info, "CFBundleIdentifier")) {
    if (isBundleIdentifier(*id)) result.bundleIdentifier = id;
  }
  return result;
}

std::optional<std::string> bundleIdentifier(const Browser& browser, const Root& root,
                                            const Writers& writers) {
  for (const std::string& program : browser.programs) {
    // Programs that are no .app bundle are skipped; an .app without a valid identifier does not
    // stop the search.
    if (!program.ends_with(".app")) continue;
    if (std::optional<std::string> id = readAppInfo(program, root, writers).bundleIdentifier) {
      return id;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::registration
