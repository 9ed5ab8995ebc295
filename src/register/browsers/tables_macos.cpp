// The browsers of macOS, and where each reads.
#include "register/browsers/tables.h"

namespace tarnwick::registration {
namespace {

// The directories that several rows share.
const char* const kMacChromeHosts = "/Library/Google/Chrome/NativeMessagingHosts";
const char* const kMacChromeUserHosts =
    "{home}/Library/Application Support/Google/Chrome/NativeMessagingHosts";
// On macOS policies are the managed values of one preference domain: Chrome's
// own for every channel of Chrome, Chrome for Testing's (from 146), and in
// every other build the app's own bundle identifier, its base bundle ID
// (chrome/browser/policy/chrome_browser_policy_connector.cc,
// CreatePlatformProvider; chrome/app/chrome_main_mac.mm). Edge is closed
// source: its domain is the one Microsoft documents for every channel.
const char* const kGoogleChromeDomain = "com.google.Chrome";
const char* const kEdgeDomain = "com.microsoft.Edge";
const PolicyDomain kOwnBundle = PolicyDomain::appBundle();

// Brave on macOS reads Chrome's directories, per user and system-wide, for
// every channel, and never one of its own (brave-core:
// app/brave_main_delegate.cc, PreSandboxStartup).
//
// Vivaldi: its own directory, Chrome's system-wide one, then Chrome's per
// user (Vivaldi's source: importer/chromium_importer_util_mac.mm).
//
// On macOS the user data directory is named by the app's CrProductDirName
// (chrome/common/chrome_paths_mac.mm); the rows below give each app's own:
// Chrome for Testing's, which has moved between releases: recent ones
// (with the policy domain com.google.ChromeForTesting and a system-wide
// directory of their own) "Google/ChromeForTesting", older ones "Google/Chrome
// for Testing" (and Chromium's system-wide directory); an installed app's
// own CrProductDirName decides, and without one both are written. Thorium's
// "Thorium", Helium's "net.imput.helium" (helium-macos:
// change-product-dir-name.patch; then Chrome's directories, as on Linux).
// Opera's follow its documentation only.
const std::vector<Browser> kMac{
    {.key = "chrome",
     .name = "Chrome",
     .profile = "{home}/Library/Application Support/Google/Chrome",
     .userHosts = "{home}/Library/Application Support/Google/Chrome/NativeMessagingHosts",
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Google Chrome.app", "{home}/Applications/Google Chrome.app"},
     .policyDomain = kGoogleChromeDomain},
    {.key = "chrome",
     .name = "Chrome Beta",
     .profile = "{home}/Library/Application Support/Google/Chrome Beta",
     .userHosts = "{home}/Library/Application Support/Google/Chrome Beta/NativeMessagingHosts",
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Google Chrome Beta.app",
                  "{home}/Applications/Google Chrome Beta.app"},
     .policyDomain = kGoogleChromeDomain},
    {.key = "chrome",
     .name = "Chrome Dev",
     .profile = "{home}/Library/Application Support/Google/Chrome Dev",
     .userHosts = "{home}/Library/Application Support/Google/Chrome Dev/NativeMessagingHosts",
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Google Chrome Dev.app",
                  "{home}/Applications/Google Chrome Dev.app"},
     .policyDomain = kGoogleChromeDomain},
    {.key = "chrome",
     .name = "Chrome Canary",
     .profile = "{home}/Library/Application Support/Google/Chrome Canary",
     .userHosts = "{home}/Library/Application Support/Google/Chrome Canary/NativeMessagingHosts",
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Google Chrome Canary.app",
                  "{home}/Applications/Google Chrome Canary.app"},
     .policyDomain = kGoogleChromeDomain},
    {.key = "chromium",
     .name = "Chromium",
     .profile = "{home}/Library/Application Support/Chromium",
     .userHosts = "{home}/Library/Application Support/Chromium/NativeMessagingHosts",
     .systemHosts = kMacChromiumHosts,
     .programs = {"/Applications/Chromium.app", "{home}/Applications/Chromium.app"},
     .policyDomain = kOwnBundle},
    {.key = "edge",
     .name = "Edge",
     .profile = "{home}/Library/Application Support/Microsoft Edge",
     .userHosts = "{home}/Library/Application Support/Microsoft Edge/NativeMessagingHosts",
     .systemHosts = "/Library/Microsoft/Edge/NativeMessagingHosts",
     .programs = {"/Applications/Microsoft Edge.app", "{home}/Applications/Microsoft Edge.app"},
     .policyDomain = kEdgeDomain},
    {.key = "edge",
     .name = "Edge Beta",
     .profile = "{home}/Library/Application Support/Microsoft Edge Beta",
     .userHosts = "{home}/Library/Application Support/Microsoft Edge Beta/NativeMessagingHosts",
     .systemHosts = "/Library/Microsoft/Edge/NativeMessagingHosts",
     .programs = {"/Applications/Microsoft Edge Beta.app",
                  "{home}/Applications/Microsoft Edge Beta.app"},
     .policyDomain = kEdgeDomain},
    {.key = "edge",
     .name = "Edge Dev",
     .profile = "{home}/Library/Application Support/Microsoft Edge Dev",
     .userHosts = "{home}/Library/Application Support/Microsoft Edge Dev/NativeMessagingHosts",
     .systemHosts = "/Library/Microsoft/Edge/NativeMessagingHosts",
     .programs = {"/Applications/Microsoft Edge Dev.app",
                  "{home}/Applications/Microsoft Edge Dev.app"},
     .policyDomain = kEdgeDomain},
    {.key = "edge",
     .name = "Edge Canary",
     .profile = "{home}/Library/Application Support/Microsoft Edge Canary",
     .userHosts = "{home}/Library/Application Support/Microsoft Edge Canary/NativeMessagingHosts",
     .systemHosts = "/Library/Microsoft/Edge/NativeMessagingHosts",
     .programs = {"/Applications/Microsoft Edge Canary.app",
                  "{home}/Applications/Microsoft Edge Canary.app"},
     .policyDomain = kEdgeDomain},
    {.key = "brave",
     .name = "Brave",
     .profile = "{home}/Library/Application Support/BraveSoftware/Brave-Browser",
     .userHosts = kMacChromeUserHosts,
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Brave Browser.app", "{home}/Applications/Brave Browser.app"},
     .policyDomain = kOwnBundle},
    {.key = "brave",
     .name = "Brave Beta",
     .profile = "{home}/Library/Application Support/BraveSoftware/Brave-Browser-Beta",
     .userHosts = kMacChromeUserHosts,
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Brave Browser Beta.app",
                  "{home}/Applications/Brave Browser Beta.app"},
     .policyDomain = kOwnBundle},
    {.key = "brave",
     .name = "Brave Nightly",
     .profile = "{home}/Library/Application Support/BraveSoftware/Brave-Browser-Nightly",
     .userHosts = kMacChromeUserHosts,
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Brave Browser Nightly.app",
                  "{home}/Applications/Brave Browser Nightly.app"},
     .policyDomain = kOwnBundle},
    {.key = "vivaldi",
     .name = "Vivaldi",
     .profile = "{home}/Library/Application Support/Vivaldi",
     .userHosts = "{home}/Library/Application Support/Vivaldi/NativeMessagingHosts",
     .systemHosts = kMacChromeHosts,
     .fallbackHosts = kMacChromeUserHosts,
     .programs = {"/Applications/Vivaldi.app", "{home}/Applications/Vivaldi.app"},
     .policyDomain = kOwnBundle},
    {.key = "vivaldi",
     .name = "Vivaldi Snapshot",
     .profile = "{home}/Library/Application Support/Vivaldi Snapshot",
     .userHosts = "{home}/Library/Application Support/Vivaldi Snapshot/NativeMessagingHosts",
     .systemHosts = kMacChromeHosts,
     .fallbackHosts = kMacChromeUserHosts,
     .programs = {"/Applications/Vivaldi Snapshot.app", "{home}/Applications/Vivaldi Snapshot.app"},
     .policyDomain = kOwnBundle},
    {.key = "chrome-for-testing",
     .name = "Chrome for Testing",
     .profile = "{home}/Library/Application Support/Google/ChromeForTesting",
     .userHosts = "{home}/Library/Application Support/Google/ChromeForTesting/NativeMessagingHosts",
     .systemHosts = "/Library/Google/ChromeForTesting/NativeMessagingHosts",
     .programs = {"/Applications/Google Chrome for Testing.app",
                  "{home}/Applications/Google Chrome for Testing.app",
                  "{home}/.cache/puppeteer/chrome/mac*-*"},
     .policyDomain = "com.google.ChromeForTesting",
     .profileFromApp = true},
    {.key = "chrome-for-testing",
     .name = "Chrome for Testing before 146",
     .profile = "{home}/Library/Application Support/Google/Chrome for Testing",
     .userHosts =
         "{home}/Library/Application Support/Google/Chrome for Testing/NativeMessagingHosts",
     .systemHosts = kMacChromiumHosts,
     .programs = {"/Applications/Google Chrome for Testing.app",
                  "{home}/Applications/Google Chrome for Testing.app",
                  "{home}/.cache/puppeteer/chrome/mac*-*"},
     .policyDomain = kOwnBundle,
     .profileFromApp = true},
    {.key = "thorium",
     .name = "Thorium",
     .profile = "{home}/Library/Application Support/Thorium",
     .userHosts = "{home}/Library/Application Support/Thorium/NativeMessagingHosts",
     .systemHosts = kMacChromiumHosts,
     .programs = {"/Applications/Thorium.app", "{home}/Applications/Thorium.app"},
     .policyDomain = kOwnBundle},
    {.key = "helium",
     .name = "Helium",
     .profile = "{home}/Library/Application Support/net.imput.helium",
     .userHosts = "{home}/Library/Application Support/net.imput.helium/NativeMessagingHosts",
     .systemHosts = kMacChromiumHosts,
     .moreUserHosts = {kMacChromeUserHosts},
     .moreSystemHosts = {kMacChromeHosts},
     .programs = {"/Applications/Helium.app", "{home}/Applications/Helium.app"},
     .policyDomain = kOwnBundle},
    {.key = "opera",
     .name = "Opera",
     .profile = "{home}/Library/Application Support/com.operasoftware.Opera",
     .userHosts = kMacChromeUserHosts,
     .systemHosts = kMacChromeHosts,
     .programs = {"/Applications/Opera.app", "{home}/Applications/Opera.app"},
     .policyDomain = kOwnBundle},
};

}  // namespace

const std::vector<Browser>& macBrowsers() { return kMac; }

}  // namespace tarnwick::registration
