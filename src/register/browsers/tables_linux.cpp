// The browsers of Linux, and where each reads.
#include "register/browsers/tables.h"

namespace tarnwick::registration {
namespace {

// The directories that several rows share.
const char* const kChromeHosts = "/etc/opt/chrome/native-messaging-hosts";
const char* const kChromePolicies = "/etc/opt/chrome/policies/managed";
const char* const kEdgeHosts = "/etc/opt/edge/native-messaging-hosts";
const char* const kEdgePolicies = "/etc/opt/edge/policies/managed";
const char* const kBravePolicies = "/etc/brave/policies/managed";
const char* const kChromiumHosts = "/etc/chromium/native-messaging-hosts";
const char* const kChromiumPolicies = "/etc/chromium/policies/managed";

// Brave reads its own per-user directory under the XDG configuration home
// only ($CHROME_CONFIG_HOME plays no part), one per channel, and Chrome's
// system-wide directory, not Chromium's (brave-core:
// chromium_src/chrome/common/chrome_paths_linux.cc,
// common/brave_channel_info_posix.cc, app/brave_main_delegate.cc).
//
// Vivaldi reads Chrome's system-wide directory, and when neither of its own
// directories has the manifest, Chrome's per-user one, always under
// ~/.config whatever the environment says (Vivaldi's source:
// extraparts/vivaldi_browser_main_extra_parts.cc, which points
// DIR_NATIVE_MESSAGING at Chrome's, the Vivaldi block in
// chrome/browser/extensions/api/messaging/launch_context_posix.cc, and
// importer/chromium_importer_util_linux.cc). Its policies are Chromium's, in
// /etc/chromium/policies (chromium/chrome/common/chrome_paths.cc,
// DIR_POLICY_FILES, left as Chromium has it).
//
// The browsers below keep Chromium's rule (chrome/common/chrome_paths.cc):
// the per-user directory is <user data directory>/NativeMessagingHosts, and
// the system-wide one is Google's only in Google-branded builds, Chromium's
// in all others.
// - Chrome for Testing: its user data directory is "google-chrome-for-testing"
//   under Chrome's configuration home, with no channels
//   (chrome/common/chrome_paths_linux.cc, GOOGLE_CHROME_FOR_TESTING_BRANDING).
//   From release 146 it has a system-wide directory of its own; before, it
//   read Chromium's (not Google-branded), so it is two rows and --system
//   writes both. Puppeteer installs builds under ~/.cache/puppeteer.
// - Thorium: its own user data directory, Chromium's system-wide directory
//   and policies (its chrome_paths_linux.cc; chrome_paths.cc not changed).
// - Helium: "net.imput.helium" under $HELIUM_CONFIG_HOME or the XDG home
//   (helium-linux: change-chromium-branding.patch), and then Chrome's per-user
//   and system-wide directories, read after its own
//   (helium: patches/helium/core/scan-chrome-native-messaging-hosts.patch).
// - Opera is closed source: its rows follow Opera's developer documentation
//   only, which says it reads Chrome's directories.
const std::vector<Browser> kLinux{
    {.key = "chrome",
     .name = "Chrome",
     .profile = "{config}/google-chrome",
     .userHosts = "{config}/google-chrome/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/google/chrome/chrome"},
     .policies = kChromePolicies},
    {.key = "chrome",
     .name = "Chrome Beta",
     .profile = "{config}/google-chrome-beta",
     .userHosts = "{config}/google-chrome-beta/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/google/chrome-beta/chrome"},
     .policies = kChromePolicies},
    {.key = "chrome",
     .name = "Chrome Unstable",
     .profile = "{config}/google-chrome-unstable",
     .userHosts = "{config}/google-chrome-unstable/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/google/chrome-unstable/chrome"},
     .policies = kChromePolicies},
    {.key = "chrome",
     .name = "Chrome Canary",
     .profile = "{config}/google-chrome-canary",
     .userHosts = "{config}/google-chrome-canary/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/google/chrome-canary/chrome"},
     .policies = kChromePolicies},
    {.key = "chromium",
     .name = "Chromium",
     .profile = "{config}/chromium",
     .userHosts = "{config}/chromium/NativeMessagingHosts",
     .systemHosts = kChromiumHosts,
     // Debian's; Ubuntu's and Fedora's; openSUSE's (its Chromium package's
     // INSTALL.sh, its copy of chrome/installer/linux/common/installer.include,
     // run with -l %{_libdir}, installs the program as %{_libdir}/chromium/chrome).
     .programs = {"/usr/lib/chromium/chromium", "/usr/lib/chromium-browser/chromium-browser",
                  "/usr/lib64/chromium-browser/chromium-browser", "/usr/lib64/chromium/chrome"},
     .policies = kChromiumPolicies},
    {.key = "edge",
     .name = "Edge",
     .profile = "{config}/microsoft-edge",
     .userHosts = "{config}/microsoft-edge/NativeMessagingHosts",
     .systemHosts = kEdgeHosts,
     .programs = {"/opt/microsoft/msedge/msedge"},
     .policies = kEdgePolicies},
    {.key = "edge",
     .name = "Edge Beta",
     .profile = "{config}/microsoft-edge-beta",
     .userHosts = "{config}/microsoft-edge-beta/NativeMessagingHosts",
     .systemHosts = kEdgeHosts,
     .programs = {"/opt/microsoft/msedge-beta/msedge"},
     .policies = kEdgePolicies},
    {.key = "edge",
     .name = "Edge Dev",
     .profile = "{config}/microsoft-edge-dev",
     .userHosts = "{config}/microsoft-edge-dev/NativeMessagingHosts",
     .systemHosts = kEdgeHosts,
     .programs = {"/opt/microsoft/msedge-dev/msedge"},
     .policies = kEdgePolicies},
    {.key = "brave",
     .name = "Brave",
     .profile = "{xdg}/BraveSoftware/Brave-Browser",
     .userHosts = "{xdg}/BraveSoftware/Brave-Browser/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     // Brave's .deb and .rpm; Arch's brave-bin, which Brave maintains (its
     // PKGBUILD's package() copies the release to /opt/brave-bin).
     .programs = {"/opt/brave.com/brave/brave", "/opt/brave-bin/brave"},
     .policies = kBravePolicies},
    {.key = "brave",
     .name = "Brave Beta",
     .profile = "{xdg}/BraveSoftware/Brave-Browser-Beta",
     .userHosts = "{xdg}/BraveSoftware/Brave-Browser-Beta/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/brave.com/brave-beta/brave"},
     .policies = kBravePolicies},
    {.key = "brave",
     .name = "Brave Dev",
     .profile = "{xdg}/BraveSoftware/Brave-Browser-Dev",
     .userHosts = "{xdg}/BraveSoftware/Brave-Browser-Dev/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/brave.com/brave-dev/brave"},
     .policies = kBravePolicies},
    {.key = "brave",
     .name = "Brave Nightly",
     .profile = "{xdg}/BraveSoftware/Brave-Browser-Nightly",
     .userHosts = "{xdg}/BraveSoftware/Brave-Browser-Nightly/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/opt/brave.com/brave-nightly/brave"},
     .policies = kBravePolicies},
    {.key = "vivaldi",
     .name = "Vivaldi",
     .profile = "{config}/vivaldi",
     .userHosts = "{config}/vivaldi/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .fallbackHosts = "{home}/.config/google-chrome/NativeMessagingHosts",
     .programs = {"/opt/vivaldi/vivaldi-bin"},
     .policies = kChromiumPolicies},
    {.key = "vivaldi",
     .name = "Vivaldi Snapshot",
     .profile = "{config}/vivaldi-snapshot",
     .userHosts = "{config}/vivaldi-snapshot/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .fallbackHosts = "{home}/.config/google-chrome/NativeMessagingHosts",
     .programs = {"/opt/vivaldi-snapshot/vivaldi-bin"},
     .policies = kChromiumPolicies},
    {.key = "chrome-for-testing",
     .name = "Chrome for Testing",
     .profile = "{config}/google-chrome-for-testing",
     .userHosts = "{config}/google-chrome-for-testing/NativeMessagingHosts",
     .systemHosts = "/etc/opt/chrome_for_testing/native-messaging-hosts",
     .programs = {"{home}/.cache/puppeteer/chrome/linux-*/chrome-linux64/chrome"},
     .policies = "/etc/opt/chrome_for_testing/policies/managed"},
    {.key = "chrome-for-testing",
     .name = "Chrome for Testing before 146",
     .profile = "{config}/google-chrome-for-testing",
     .userHosts = "{config}/google-chrome-for-testing/NativeMessagingHosts",
     .systemHosts = kChromiumHosts,
     .programs = {"{home}/.cache/puppeteer/chrome/linux-*/chrome-linux64/chrome"},
     .policies = kChromiumPolicies},
    {.key = "thorium",
     .name = "Thorium",
     .profile = "{config}/thorium",
     .userHosts = "{config}/thorium/NativeMessagingHosts",
     .systemHosts = kChromiumHosts,
     .programs = {"/opt/chromium.org/thorium"},
     .policies = kChromiumPolicies},
    {.key = "helium",
     .name = "Helium",
     .profile = "{helium}/net.imput.helium",
     .userHosts = "{helium}/net.imput.helium/NativeMessagingHosts",
     .systemHosts = kChromiumHosts,
     .moreUserHosts = {"{config}/google-chrome/NativeMessagingHosts"},
     .moreSystemHosts = {kChromeHosts},
     .programs = {"/opt/helium", "/usr/bin/helium"},
     .policies = kChromiumPolicies},
    {.key = "opera",
     .name = "Opera",
     .profile = "{xdg}/opera",
     .userHosts = "{config}/google-chrome/NativeMessagingHosts",
     .systemHosts = kChromeHosts,
     .programs = {"/usr/lib/x86_64-linux-gnu/opera/opera", "/usr/bin/opera"}},
};

}  // namespace

const std::vector<Browser>& linuxBrowsers() { return kLinux; }

}  // namespace tarnwick::registration
