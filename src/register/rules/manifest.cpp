/*
 * Writes this host's manifest and checks any manifest against the browsers' rules. checkManifest
 * reads strictly and gathers every problem it finds rather than stopping at the first, except when
 * the text is not a JSON object at all. It keeps the name, the path, each parsed origin pattern
 * and the deduplicated extension origins. allows matches through the kept patterns. nameIn reads
 * leniently for isOurManifest and namesAnotherHost.
 */
#include "register/rules/manifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "register/readers/lenient_json.h"
#include "util/utf8.h"

namespace tarnwick::registration {
namespace {

constexpr std::string_view kScheme = "chrome-extension://";

bool isExtensionId(std::string_view id) {
  // Exactly 32 characters, each one of a to p.
  return id.size() == 32 && id.find_first_not_of("abcdefghijklmnop") == std::string_view::npos;
}

// The browsers' own rule for host names (chrome/browser/extensions/api/
// messaging/native_messaging_host_manifest.cc, IsValidName).
bool isValidHostName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!allowed) return false;
    // Dots may not lead, end or repeat: "com.x_1" passes, while ".x", "x." and "x..y" fail. Upper
    // case always fails.
    if (c == '.' && (i == 0 || name[i - 1] == '.' || i + 1 == name.size())) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> extensionOrigin(std::string_view id) {
  // The origin as the browser writes it, or as pasted without its "/".
  if (id.substr(0, kScheme.size()) == kScheme) {
    id.remove_prefix(kScheme.size());
    if (!id.empty() && id.back() == '/') id.remove_suffix(1);
  }
  if (!isExtensionId(id)) return std::nullopt;
  return std::string(kScheme) + std::string(id) + "/";
}

os::StatusOr<std::string> manifestText(const std::string& hostPath,
                                       const std::vector<std::string>& origins) {
  // Checking first turns bad input into a Status naming the offending value.
  if (!validUtf8(hostPath)) {
    return os::Status::invalid("the host path " + hostPath + " is not valid UTF-8");
  }
  for (const std::string& origin : origins) {
    if (!validUtf8(origin))
      return os::Status::invalid("the origin " + origin + " is not valid UTF-8");
  }
  // ordered_json writes the keys in this order.
  const nlohmann::ordered_json manifest{
      {"name", kHostName},
      {"description", "Tarnwick browser host: hands pages from the browser to the Tarnwick app"},
      {"path", hostPath},
      {"type", "stdio"},
      {"allowed_origins", origins},
  };
  // Valid UTF-8 throughout, so the strict writer has nothing to refuse.
  return manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

Manifest checkManifest(std::string_view text, std::string_view expectedName) {
  Manifest manifest;
  std::vector<std::string>& problems = manifest.problems;
  // Trailing commas are refused here, though nameIn accepts them.
  const os::StatusOr<nlohmann::json> read = readLenientJson(text, TrailingCommas::Refused);
  if (!read.ok()) {
    problems.push_back("it is not valid JSON: " + read.status().message());
    return manifest;
  }
  const nlohmann::json& json = *read;
  if (!json.is_object()) {
    problems.push_back("it is not a JSON object");
    return manifest;
  }
  const auto stringOf = [&](const char* key) -> std::optional<std::string> {
    const auto found = json.find(key);
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };

  const std::optional<std::string> name = stringOf("name");
  // The name is kept even when it is invalid, and is empty when it is missing or not a string.
  manifest.name = name.value_or("");
  if (!name || !isValidHostName(*name)) {
    problems.push_back("\"name\" must be a string of a-z, 0-9, '.' and '_'");
  } else if (*name != expectedName) {
    problems.push_back("\"name\" is \"" + *name + "\", not \"" + std::string(expectedName) +
                       "\" as the file name says");
  }
  if (stringOf("description").value_or("").empty()) {
    problems.push_back("\"description\" must be a non-empty string");
  }
  // A missing "type" compares as nullopt, which differs from "stdio", so it is reported too.
  if (stringOf("type") != "stdio") problems.push_back("\"type\" must be \"stdio\"");
  const std::optional<std::string> path = stringOf("path");
  manifest.hostPath = path.value_or("");
  // An empty string gets the same message as a missing one.
  if (!path || path->empty()) {
    problems.push_back("\"path\" must be a string");
  } else if ((*path)[0] != '/') {
    problems.push_back("\"path\" must be absolute: \"" + *path + "\"");
  }
  const auto origins = json.find("allowed_origins");
  if (origins == json.end() || !origins->is_array()) {
    problems.push_back("\"allowed_origins\" must be a list of extension origins");
  } else {
    for (const auto& origin : *origins) {
      if (!origin.is_string()) {
        problems.push_back("\"allowed_origins\" holds something that is not a string");
        continue;
      }
      const std::string value = origin.get<std::string>();
      os::StatusOr<OriginPattern> taken = parseOriginPattern(value);
      if (!taken.ok()) {
        problems.push_back(
            "\"allowed_origins\" holds \"" + value +
            "\", which is no extension origin the browser takes: " + taken.status().message() +
            "; write one as chrome-extension://<32 letters a-p>/");
        continue;
      }
      OriginPattern pattern = std::move(taken).value();
      std::string id = pattern.host;
      while (!id.empty() && id.back() == '.') id.pop_back();
      if (!pattern.anyScheme && isExtensionId(id)) {
        const std::string shown = std::string(kScheme) + id + "/";
        if (std::find(manifest.origins.begin(), manifest.origins.end(), shown) ==
            manifest.origins.end()) {
          manifest.origins.push_back(shown);
        }
      }
      // Every parsed pattern is kept, even one that names no extension, so allows sees all that
      // the browser took.
      manifest.patterns.push_back(std::move(pattern));
    }
  }
  return manifest;
}

bool Manifest::allows(std::string_view id) const {
  // With no patterns this is false.
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const OriginPattern& pattern) { return patternAllows(pattern, id); });
}

namespace {

// The "name" of the manifest in `text`, read as leniently as the browser
// reads it; none when it names none.
std::optional<std::string> nameIn(std::string_view text) {
  const os::StatusOr<nlohmann::json> json = readLenientJson(text, TrailingCommas::Allowed);
  if (!json.ok() || !json->is_object()) return std::nullopt;
  const auto name = json->find("name");
  if (name == json->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

}  // namespace

// Unreadable text or a missing name gives nullopt, which is not kHostName, so the result is false.
bool isOurManifest(std::string_view text) { return nameIn(text) == kHostName; }

bool namesAnotherHost(std::string_view text) {
  const std::optional<std::string> name = nameIn(text);
  // Unreadable or nameless text is neither ours nor another host's, so both functions can be false
  // for the same text.
  return name && *name != kHostName;
}

}  // namespace tarnwick::registration
