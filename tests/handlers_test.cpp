// The handlers against the in-memory platform: what each request records,
// and every platform call of every request made to fail in turn.
#include "handlers/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "fake_platform.h"
#include "frames.h"
#include "host/host.h"

namespace tarnwick::testing {
namespace {

const std::string kSupport = "/home/user/Library/Application Support/Tarnwick";
const std::string kStatus = kSupport + "/BrowserStatus";
const std::string kCapture = kSupport + "/capture-request.json";

std::string statusFile(const std::string& browser) { return kStatus + "/" + browser + ".json"; }

class Handlers : public ::testing::Test {
 protected:
  FakePlatform platform;

  nlohmann::json capture() const { return nlohmann::json::parse(platform.files.at(kCapture)); }
};

// --- browser status ---------------------------------------------------------

class NothingToRecord : public Handlers, public ::testing::WithParamInterface<MessageObject> {};

TEST_P(NothingToRecord, SucceedsWithoutTouchingThePlatform) {
  const auto directoriesBefore = platform.directories;
  EXPECT_TRUE(recordBrowserStatus(platform, GetParam()));
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_TRUE(platform.files.empty());
  EXPECT_EQ(platform.directories, directoriesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, NothingToRecord,
    ::testing::Values(MessageObject{}, MessageObject{{"type", "ping"}},
                      MessageObject{{"browser", "Chrome"}}, MessageObject{{"browser", "CHROME"}},
                      MessageObject{{"browser", ""}}, MessageObject{{"browser", " chrome"}},
                      MessageObject{{"browser", "chrome "}}, MessageObject{{"browser", "chrom"}},
                      MessageObject{{"browser", "chromeium"}}, MessageObject{{"browser", "safari"}},
                      MessageObject{{"browser", "../chrome"}},
                      MessageObject{{"browser", std::string("chrome\0", 7)}},
                      MessageObject{{"Browser", "chrome"}}));

TEST_F(Handlers, EachAllowedBrowserGetsItsOwnFile) {
  const std::string browsers[] = {"chrome", "edge", "chromium", "brave", "vivaldi"};
  for (const std::string& browser : browsers) {
    EXPECT_TRUE(
        recordBrowserStatus(platform, {{"browser", browser}, {"url", "x"}, {"type", "ping"}}));
    EXPECT_EQ(platform.files.at(statusFile(browser)),
              R"({"browser":")" + browser + R"(","lastSeen":1700000000.25})");
  }
  EXPECT_EQ(platform.files.size(), std::size(browsers));
  EXPECT_TRUE(platform.directories.count(kSupport));
}

TEST_F(Handlers, LaterRecordReplacesOnlyItsOwnBrowsersFile) {
  ASSERT_TRUE(recordBrowserStatus(platform, {{"browser", "edge"}}));
  ASSERT_TRUE(recordBrowserStatus(platform, {{"browser", "brave"}}));
  platform.now = 1800000000.5;
  ASSERT_TRUE(recordBrowserStatus(platform, {{"browser", "edge"}}));
  EXPECT_EQ(platform.files.at(statusFile("edge")), R"({"browser":"edge","lastSeen":1800000000.5})");
  EXPECT_EQ(platform.files.at(statusFile("brave")),
            R"({"browser":"brave","lastSeen":1700000000.25})");
}

// A file where a directory must be fails the request and writes nothing,
// for the recorder and the capture alike.
TEST_F(Handlers, AFileInTheWayFailsTheRequest) {
  const auto record = [](Platform& p) { return recordBrowserStatus(p, {{"browser", "chrome"}}); };
  const auto capture = [](Platform& p) { return writeCaptureRequest(p, {{"url", "u"}}); };
  const std::pair<std::function<bool(Platform&)>, std::string> cases[] = {
      {record, kSupport}, {record, kStatus}, {capture, kSupport}};
  for (const auto& [request, blocked] : cases) {
    FakePlatform fresh;
    fresh.files[blocked] = "not a directory";
    EXPECT_FALSE(request(fresh)) << blocked;
    EXPECT_EQ(fresh.files.size(), 1u);
  }
}

// --- capture ----------------------------------------------------------------

// Without a string "url" the capture does nothing at all: not even the
// browser's status is recorded.
TEST_F(Handlers, CaptureWithoutStringUrlDoesNothing) {
  platform.files[kCapture] = "earlier";
  for (const MessageObject& message :
       {MessageObject{{"browser", "chrome"}}, MessageObject{{"URL", "x"}, {"browser", "chrome"}},
        MessageObject{{"url ", "x"}, {"browser", "chrome"}}}) {
    EXPECT_FALSE(writeCaptureRequest(platform, message));
  }
  EXPECT_TRUE(platform.calls.empty());
  EXPECT_EQ(platform.files, (std::map<std::string, std::string>{{kCapture, "earlier"}}));
}

TEST_F(Handlers, CaptureCopiesOnlyItsFieldsVerbatim) {
  ASSERT_TRUE(writeCaptureRequest(platform, {{"type", "capture"},
                                             {"url", "not a url at all"},
                                             {"filename", " "},
                                             {"referrer", "https://example.test/a?b#c"},
                                             {"browser", "chrome"},
                                             {"extra", "never written"}}));
  EXPECT_EQ(capture(), (nlohmann::json{{"url", "not a url at all"},
                                       {"nonce", "00000000-0000-4000-8000-000000000001"},
                                       {"filename", " "},
                                       {"referrer", "https://example.test/a?b#c"}}));
  EXPECT_TRUE(platform.files.count(statusFile("chrome")));
}

TEST_F(Handlers, CaptureLeavesOutEmptyOptionalFields) {
  // A non-string "filename" never reaches the message object at all.
  ASSERT_TRUE(writeCaptureRequest(platform, {{"url", ""}, {"filename", ""}, {"referrer", ""}}));
  EXPECT_EQ(capture(),
            (nlohmann::json{{"url", ""}, {"nonce", "00000000-0000-4000-8000-000000000001"}}));
}

TEST_F(Handlers, EveryCaptureGetsAFreshNonceAndReplacesTheLast) {
  ASSERT_TRUE(writeCaptureRequest(platform, {{"url", "first"}}));
  const std::string firstNonce = capture().at("nonce");
  ASSERT_TRUE(writeCaptureRequest(platform, {{"url", "second"}}));
  EXPECT_EQ(capture().at("url"), "second");
  EXPECT_NE(capture().at("nonce"), firstNonce);
}

TEST_F(Handlers, CaptureTextReadsBackUnchanged) {
  const std::string url = std::string("https://例え.test/\0?q=\"é\"\\", 29) + "\xF0\x9F\x98\x80";
  const std::string name = std::string("a\0b/../c\n\t", 10);
  ASSERT_TRUE(writeCaptureRequest(platform, {{"url", url}, {"filename", name}, {"referrer", "ü"}}));
  EXPECT_EQ(capture().at("url"), url);
  EXPECT_EQ(capture().at("filename"), name);
  EXPECT_EQ(capture().at("referrer"), "ü");
}

TEST_F(Handlers, CaptureDirectoryFailureLetsTheWriteDecide) {
  platform.failing = {Op::CreateDirectory};
  EXPECT_FALSE(writeCaptureRequest(platform, {{"url", "u"}}));  // no directory: the write fails
  platform.directories.insert(kSupport);
  EXPECT_TRUE(writeCaptureRequest(platform, {{"url", "u"}}));  // already there: it succeeds
  EXPECT_EQ(capture().at("url"), "u");
}

// Each request type dispatched, first with nothing failing (each does its own
// work and no other), then with every platform call of it made to fail in
// turn: the reply follows the failure rules and no file changes unless its
// write went through.
const std::string kStatusFile = statusFile("chrome");

// Each request with the platform calls it makes, in order, as the handlers
// are specified: the status recorder asks for the home, makes the
// directory, reads the clock and writes; the capture takes a new
// identifier, asks for the home, makes the directory and writes; "open"
// hands the URL over; every request ends with the reply.
struct Request {
  const char* name;
  const char* body;
  std::vector<Op> calls;
};

class FaultSweep : public ::testing::TestWithParam<Request> {
 protected:
  static FakePlatform prepared() {
    FakePlatform platform;
    platform.directories.insert({kSupport, kSupport + "/BrowserStatus"});
    platform.files = {{kStatusFile, "previous status"}, {kCapture, "previous capture"}};
    platform.input = frame(GetParam().body);
    return platform;
  }

  // The 1-based position of the n-th call of `op`, or 0.
  static std::size_t position(const std::vector<Op>& calls, Op op, int n = 1) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == op && --n == 0) return i + 1;
    }
    return 0;
  }
};

TEST_P(FaultSweep, EachFailingCallHasItsSpecifiedOutcome) {
  const std::string type = nlohmann::json::parse(GetParam().body).at("type");
  const bool namesBrowser = std::string(GetParam().body).find("chrome") != std::string::npos;
  FakePlatform baseline = prepared();
  runHost(baseline);
  const std::vector<Op>& calls = GetParam().calls;
  ASSERT_EQ(baseline.calls, calls) << "the calls are not made as specified";
  ASSERT_EQ(baseline.output(), kOkTrue) << "the request must succeed when nothing fails";
  EXPECT_EQ(baseline.files.at(kStatusFile),
            namesBrowser ? R"({"browser":"chrome","lastSeen":1700000000.25})" : "previous status");
  EXPECT_EQ(baseline.files.at(kCapture) == "previous capture", type != "capture");
  EXPECT_EQ(baseline.openedUrls, type == "open" ? std::vector<std::string>{"tarnwick://open"}
                                                : std::vector<std::string>{});
  if (type == "open" && namesBrowser) {
    EXPECT_LT(position(calls, Op::WriteFile), position(calls, Op::OpenUrl)) << "status first";
  }

  // Where the recorder's part ends and each file's write happens.
  const std::size_t statusWrite = namesBrowser ? position(calls, Op::WriteFile) : 0;
  const std::size_t captureWrite =
      type == "capture" ? position(calls, Op::WriteFile, namesBrowser ? 2 : 1) : 0;
  const std::size_t recorderEnd =
      type == "capture" ? position(calls, Op::NewIdentifier) : calls.size();

  for (std::size_t k = 1; k <= calls.size(); ++k) {
    SCOPED_TRACE("failing call " + std::to_string(k) + " of " + std::to_string(calls.size()));
    FakePlatform platform = prepared();
    platform.failingCall = k;
    runHost(platform);
    const Op failed = calls[k - 1];

    std::string expectedReply;
    if (failed == Op::Reply) {
      expectedReply = "";  // nothing can be sent
    } else if (type == "open" || failed == Op::Time || failed == Op::OpenUrl) {
      expectedReply = kOkTrue;  // open always succeeds; the clock cannot fail
    } else if (type == "capture") {
      // The recorder's failures never reach the capture's result; the
      // capture's own directory creation is not decisive either.
      expectedReply = k < recorderEnd || failed == Op::CreateDirectory ? kOkTrue : kOkFalse;
    } else {
      expectedReply = kOkFalse;
    }
    EXPECT_EQ(platform.output(), expectedReply);

    // A file changes only when its own write was reached and went through:
    // nothing before it failed except what is not decisive for it.
    const bool statusWritten =
        statusWrite != 0 && (k > statusWrite || (k < statusWrite && failed == Op::Time));
    const bool captureWritten =
        captureWrite != 0 &&
        (k > captureWrite ||
         (k < captureWrite &&
          (k < recorderEnd || failed == Op::CreateDirectory || failed == Op::Time)));
    if (statusWritten) {
      const auto status = nlohmann::json::parse(platform.files.at(kStatusFile));
      EXPECT_EQ(status, (nlohmann::json{{"browser", "chrome"}, {"lastSeen", platform.now}}));
    } else {
      EXPECT_EQ(platform.files.at(kStatusFile), "previous status");
    }
    if (captureWritten) {
      EXPECT_EQ(nlohmann::json::parse(platform.files.at(kCapture)).at("url"),
                "https://example.test/");
    } else {
      EXPECT_EQ(platform.files.at(kCapture), "previous capture");
    }
    EXPECT_EQ(platform.files.size(), 2u);
    EXPECT_EQ(platform.openedUrls.size(), type == "open" && failed != Op::OpenUrl ? 1u : 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FaultSweep,
    ::testing::Values(
        Request{"ping",
                R"({"type":"ping","browser":"chrome"})",
                {Op::Home, Op::CreateDirectory, Op::Time, Op::WriteFile, Op::Reply}},
        Request{"pingWithoutBrowser", R"({"type":"ping"})", {Op::Reply}},
        Request{
            "capture",
            R"({"type":"capture","browser":"chrome","url":"https://example.test/","filename":"f"})",
            {Op::Home, Op::CreateDirectory, Op::Time, Op::WriteFile, Op::NewIdentifier, Op::Home,
             Op::CreateDirectory, Op::WriteFile, Op::Reply}},
        Request{"captureWithoutBrowser",
                R"({"type":"capture","url":"https://example.test/"})",
                {Op::NewIdentifier, Op::Home, Op::CreateDirectory, Op::WriteFile, Op::Reply}},
        Request{"open",
                R"({"type":"open","browser":"chrome"})",
                {Op::Home, Op::CreateDirectory, Op::Time, Op::WriteFile, Op::OpenUrl, Op::Reply}},
        Request{"openWithoutBrowser", R"({"type":"open"})", {Op::OpenUrl, Op::Reply}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarnwick::testing
