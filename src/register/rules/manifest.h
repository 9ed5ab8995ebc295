// The native-messaging host manifest: what it holds, how it is read, and the
// checks the browsers make before they start the host it names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.h"
#include "register/browsers/locations.h"
#include "register/readers/bounded_file.h"
#include "register/readers/url_pattern.h"

namespace tarnwick::registration {

// "chrome-extension://<id>/" for an extension ID of 32 letters a to p, given
// bare or already in that form (with or without its last "/"); nothing for
// anything else.
std::optional<std::string> extensionOrigin(std::string_view id);

// The manifest for the host at `hostPath` (absolute), open to `origins`, as
// strict JSON text. It fails (Status::invalid) when the path or an
// origin cannot be written as JSON text, not being valid UTF-8, and says
// which.
os::StatusOr<std::string> manifestText(const std::string& hostPath,
                                       const std::vector<std::string>& origins);

struct Manifest {
  std::string name;
  std::string hostPath;
  // The entries of "allowed_origins" as the browser parsed them.
  std::vector<OriginPattern> patterns;
  // The extensions' origins ("chrome-extension://<id>/") that the patterns
  // allow, for display.
  std::vector<std::string> origins;
  // Every rule of the browsers that the manifest breaks, each a sentence.
  std::vector<std::string> problems;

  // Whether the extension `id` may start the host.
  bool allows(std::string_view id) const;
};

// The manifest in `text` as the browsers judge it
// (chrome/browser/extensions/api/messaging/native_messaging_host_manifest.cc):
// JSON as lenient_json.h reads it, without trailing commas; "name" of
// [a-z0-9._] (dots only between other characters) equal to `expectedName`;
// a non-empty "description"; "type" "stdio"; "path" absolute; and
// "allowed_origins" a list of URL patterns as url_pattern.h reads them, none
// of which may match every host. One entry the browser refuses refuses the
// whole manifest. Every rule broken is one entry of `problems`; `patterns`
// and `origins` are filled whatever the verdict. Which extensions it allows
// is the caller's question (`allows`).
Manifest checkManifest(std::string_view text, std::string_view expectedName);

// Whether `text` is a manifest of this host, judged by its "name" alone, so
// that a broken or stale manifest of ours is still recognised as ours.
bool isOurManifest(std::string_view text);

// Whether `text`, found under this host's manifest name, is another host's
// manifest (an object whose "name" names another): anything else there,
// text that is no JSON object among it, can only be a broken one of ours.
bool namesAnotherHost(std::string_view text);

}  // namespace tarnwick::registration
