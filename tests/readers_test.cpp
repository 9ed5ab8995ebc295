// The readers of what browsers read: origins as URL patterns, the lenient
// JSON of manifests and policies, and macOS property lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "platform/os_systems.h"
#include "process.h"
#include "register/readers/lenient_json.h"
#include "register/readers/property_list.h"
#include "register/readers/url_pattern.h"
#include "scratch.h"
#include "util/utf8.h"

namespace tarnwick::testing {
namespace {

const std::string kOtherId = "ponmlkjihgfedcbaponmlkjihgfedcba";

// An XML property list of one dict, `entries` its keys and values.
std::string plist(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "</dict>\n</plist>\n";
}

// Entries of "allowed_origins" as the browser reads them, each confirmed
// against the real Chromium by the differential test: whether it refuses the
// entry (and with it the manifest), and whether a taken entry lets the
// extension kId start the host.
TEST(UrlPattern, OriginsAreReadAsTheBrowserReadsThem) {
  using registration::parseOriginPattern;
  std::string fullWidth;
  for (const char c : kId) {
    const unsigned point = 0xFF41u + static_cast<unsigned>(c - 'a');
    appendUtf8(fullWidth, point);
  }
  std::string upper = kId;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  const std::string at = "chrome-extension://";
  const struct {
    std::string entry;
    bool refused, allows;
  } cases[] = {
      {at + kId + "/", false, true},
      {at + upper + "/*", false, true},
      {at + "%61" + kId.substr(1) + "/", false, true},
      {at + "%41" + kId.substr(1) + "/", false, true},
      {at + fullWidth + "/", false, true},
      {at + kId + "./", false, true},
      {at + kId + "../", false, true},
      {at + kId + ":*/", false, true},
      {at + kId + " /", false, false},
      {at + kId + "%20/", false, false},
      {"*://" + kId + "/", false, false},
      {at + kOtherId + "/", false, false},
      {at + kId, true, false},
      {at + "user@" + kId + "/", true, false},
      {at + kId + "?x/", true, false},
      {at + kId + "%zz/", true, false},
      {at + kId + ":80/", true, false},
      {at + kId + ":0/", true, false},
      {at + kId + ":/", true, false},
      {at + kId + "\\/", true, false},
      {at + "*/", true, false},
      {at + "*." + kId + "/", true, false},
      {"<all_urls>", true, false},
      {"Chrome-Extension://" + kId + "/", true, false},
      {"chrome-extension:" + kId + "/", true, false},
  };
  for (const auto& c : cases) {
    const auto taken = parseOriginPattern(c.entry);
    EXPECT_EQ(!taken.ok(), c.refused) << c.entry << ": " << taken.status().message();
    EXPECT_EQ(taken.ok() && registration::patternAllows(*taken, kId), c.allows) << c.entry;
  }
}

// A refused host says which rule refused it, so that the doctor's remedy
// can point at it.
TEST(UrlPattern, ARefusedHostSaysWhichRuleRefusedIt) {
  const struct {
    std::string host, why;
  } cases[] = {
      {"\xCC\x81"
       "abc",
       "a label begins with a combining mark"},
      {"a\xE2\x80\x8D"
       "b",
       "a joiner (U+200C or U+200D) stands where the joiner rules refuse it"},
      {"1\xD7\x90", "it breaks the Bidi Rule"},
      {"\xEF\xBF\xBD", "it holds U+FFFD, which IDNA does not allow in a host"},
      {"1.2.3.4.5", "it ends in a number, so it must be an IPv4 address, and it is none"},
      {"[zz]", "it is no IPv6 address"},
  };
  for (const auto& c : cases) {
    const auto taken = registration::parseOriginPattern("chrome-extension://" + c.host + "/");
    EXPECT_EQ(taken.status().message(), "its host is not valid: " + c.why) << c.host;
  }
}

// What the browsers' JSON reader takes and refuses, beyond strict JSON; any
// strict text it reads as the JSON library's strict parser does.
TEST(LenientJson, ReadsWhatTheBrowsersRead) {
  using registration::TrailingCommas;
  const struct {
    std::string text;
    bool withoutCommas, withCommas;
  } cases[] = {
      {R"({"a":1})", true, true},
      {R"({"a":1,})", false, true},
      {"[1,2,]", false, true},
      {"[1,,2]", false, false},
      {"{\"a\": /* here */ 1} // and there", true, true},
      {"{\"a\":1} /* never closed", false, false},
      {"{\"a\":\"two\nlines\r\"}", true, true},
      {"{\"a\":\"a\ttab\"}", false, false},
      {R"({"a":"\x41\xff"})", true, true},
      {R"({"a":"\v"})", false, false},
      {R"({"a":"\ud800"})", false, false},
      {"{\"a\":\"\xC3\x28\"}", false, false},
      {"\xEF\xBB\xBF{}", true, true},
      // Nesting: 199 levels, not 200; an object spends a level only on a member.
      {std::string(199, '[') + std::string(199, ']'), true, true},
      {std::string(200, '[') + std::string(200, ']'), false, false},
      // A "//" comment ends at a line feed only; the star opening a block
      // comment may close it.
      {"[1] // note\r2", true, true},
      {"/*/[1]", true, true},
      {"[1] /**/ /***/ /* **/", true, true},
      {"[1] / ", false, false},
      {R"({"a":"\udc00"})", false, false},
      {R"({"a":"\ud800\n"})", false, false},
      {R"({"a":1} x)", false, false},
      {"[1e999]", false, false},
      {std::string("[\"a\0b\"]", 7), false, false},
      {"", false, false},
  };
  const auto lenient = [](std::string_view text,
                          TrailingCommas commas) -> std::optional<nlohmann::json> {
    os::StatusOr<nlohmann::json> value = registration::readLenientJson(text, commas);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lenient(c.text, TrailingCommas::Refused).has_value(), c.withoutCommas) << c.text;
    EXPECT_EQ(lenient(c.text, TrailingCommas::Allowed).has_value(), c.withCommas) << c.text;
    // Strict text the browsers read (all but nesting past their limit) reads
    // as the library reads it.
    const bool strict = nlohmann::json::accept(c.text) && c.text.find('\0') == std::string::npos;
    if (strict && c.withoutCommas) {
      EXPECT_EQ(lenient(c.text, TrailingCommas::Refused), nlohmann::json::parse(c.text)) << c.text;
    }
  }
  const auto read = lenient(R"({"k":1,"s":"\x41\xff","k":2})", TrailingCommas::Refused);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("k"), 2);            // the last of repeated keys
  EXPECT_EQ(read->at("s"), "A\xC3\xBF");  // \xNN is a code point
  // Why it is refused: where the text stops being JSON, or the nesting.
  EXPECT_EQ(registration::readLenientJson("{\"a\": 1,\n  \"b\" 2}", TrailingCommas::Refused)
                .status()
                .message(),
            "it stops being JSON at line 2, column 7");
  EXPECT_EQ(registration::readLenientJson(std::string(200, '[') + std::string(200, ']'),
                                          TrailingCommas::Refused)
                .status()
                .message(),
            "it nests deeper than 200 levels");
}

// The real plutil, where there is one (every Mac): a binary property list
// with the types a policy holds reads back as its XML form says.
TEST(PropertyList, ReadsThroughTheRealPlutil) {
  if (access("/usr/bin/plutil", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/plutil on this system";
  ScratchDirectory scratch;
  const std::string file = scratch / "policy.plist";
  writeFile(file, plist("<key>NativeMessagingUserLevelHosts</key><false/>"
                        "<key>NativeMessagingBlocklist</key><array><string>*</string></array>"
                        "<key>Count</key><integer>-3</integer>"));
  const HostExit converted =
      runHostBinary({.program = "/usr/bin/plutil", .arguments = {"-convert", "binary1", file}});
  ASSERT_EQ(converted.status, 0) << converted.errors;
  ASSERT_NE(readFile(file).substr(0, 8), "<?xml ve");
  const auto read = registration::readPropertyList(file, Root(), {});
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(*read, nlohmann::json::parse(
                       R"({"NativeMessagingUserLevelHosts":false,"NativeMessagingBlocklist":["*"],)"
                       R"("Count":-3})"));
  EXPECT_TRUE(
      registration::readPropertyList(scratch / "none.plist", Root(), {}).status().notFound());
}

// XML property lists beyond what plistlib writes (the differential reads
// those), and what is not one. The values are given as JSON; nothing means
// refused.
TEST(PropertyList, ReadsWhatPlutilWrites) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  const auto plist = [&](const std::string& value) { return head + value + "\n</plist>\n"; };
  std::string nested, nestedTooDeep;
  for (int i = 0; i < 200; ++i) nested = "<array>" + nested + "</array>";
  nestedTooDeep = "<array>" + nested + "</array>";
  const struct {
    std::string text;
    std::optional<std::string> json;
  } cases[] = {
      {plist("<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>"),
       R"({"k":"2"})"},
      {plist("<array><string/><dict/><array/><string>&lt;&amp;&gt;&quot;&apos;&#65;&#x1F600;"
             "</string><string><![CDATA[<b>]]>é</string></array>"),
       R"(["",{},[],"<&>\"'A😀","<b>é"])"},
      {plist("<!-- made by hand --><string>x<!-- within -->y</string>"), R"("xy")"},
      {plist(nested), nlohmann::json::parse(std::string(200, '[') + std::string(200, ']')).dump()},
      {plist(nestedTooDeep), {}},
      {plist("<integer>18446744073709551616</integer>"), {}},
      {plist("<integer>12a</integer>"), {}},
      {plist("<integer></integer>"), {}},
      {plist("<dict><key>a</key></dict>"), {}},
      {plist("<dict><string>a</string><true/></dict>"), {}},
      {plist("<dict>loose text<key>a</key><true/></dict>"), {}},
      {plist("<string>a</str>"), {}},
      {plist("<string>&bogus;</string>"), {}},
      {plist("<string>&#0;</string>"), {}},
      {plist("<string>&#xD800;</string>"), {}},
      {plist("<string>\xC3\x28</string>"), {}},
      {plist("<uid>1</uid>"), {}},
      {plist("<true/><true/>"), {}},
      {head + "<true/>", {}},
      {head + "</plist>", {}},
      {plist("<true/>") + "<true/>", {}},
      {"<plist/>", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.size() > head.size() ? c.text.substr(head.size()) : c.text;
    const std::optional<nlohmann::json> read = registration::parseXmlPropertyList(c.text);
    ASSERT_EQ(read.has_value(), c.json.has_value()) << shown;
    if (c.json) {
      EXPECT_EQ(*read, nlohmann::json::parse(*c.json)) << shown;
    }
  }
}

}  // namespace
}  // namespace tarnwick::testing
