// The built tarnwick-host, driven through pipes: the frames, the requests
// end to end with a real home, and hostile surroundings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "frames.h"
#include "opener.h"
#include "process.h"
#include "scratch.h"

namespace tarnwick::testing {
namespace {

TEST(Executable, FramesInPiecesAndBurstsAreAnsweredInOrder) {
  const std::string body = R"({"type":"unknown","padding":")" + std::string(2000, 'x') + "\"}";
  const std::string first = frame(body);
  HostRun run;
  run.arguments = {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"};
  run.pauseMs = 5;
  run.pieces = {first.substr(0, 1), first.substr(1, 3)};  // header: one byte, then three
  for (std::size_t at = 4; at < first.size(); at += 250)
    run.pieces.push_back(first.substr(at, 250));
  run.pieces.push_back(frame("[]") + frame("nope") + frame("{\"type\":1}"));  // one burst
  const HostExit result = runHostBinary(run);
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkFalse, 4));
}

// Non-blocking streams make reads and writes fail with EAGAIN: input that
// arrives slowly, and output whose pipe fills up while nobody reads it.
TEST(Executable, NonBlockingStreamsAreWaitedOn) {
  HostRun run;
  run.nonBlockingInput = true;
  run.nonBlockingOutput = true;
  run.pauseMs = 20;
  run.outputReadDelayMs = 300;
  const std::string whole = frame("{}");
  run.pieces = {whole.substr(0, 2), whole.substr(2, 3), whole.substr(5)};
  constexpr int kFrames = 10000;  // 120 kB of replies, more than a pipe holds
  run.pieces.push_back(replies(whole, kFrames - 1));
  const HostExit result = runHostBinary(run);
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkFalse, kFrames));
}

// The input ends: at once, or inside the next frame's header or body. Each
// whole frame is answered, a cut one is not, and the host exits quietly.
TEST(Executable, EndOfInputAnywhereEndsQuietly) {
  const std::string next = frame("{\"type\":\"x\"}");
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {frame("{}") + next.substr(0, 2), kOkFalse},
      {frame("{}") + next.substr(0, next.size() - 3), kOkFalse},
  };
  for (const auto& [input, output] : cases) {
    const HostExit result = runHostBinary({.pieces = {input}});
    expectCleanExit(result);
    EXPECT_EQ(result.output, output) << input.size() << " bytes in";
  }
}

// Which lengths are refused is judged in process (framing_test.cpp); here the
// real streams show it: with standard input on a regular file the shared file
// offset shows exactly how far the host read, up to the refused header and
// not one byte further.
TEST(Executable, RefusedLengthStopsReadingRightAfterTheHeader) {
  const std::string refused = lengthBytes(kLargestBody + 1);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string before = frame("{}") + frame("[]");
  const std::string all = before + refused + frame("{}");
  ASSERT_EQ(::write(fileno(file), all.data(), all.size()), static_cast<ssize_t>(all.size()));
  ::lseek(fileno(file), 0, SEEK_SET);
  const HostExit result = runHostBinary({.inputDescriptor = fileno(file)});
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkFalse, 2));
  EXPECT_EQ(::lseek(fileno(file), 0, SEEK_CUR), static_cast<off_t>(before.size() + 4));
  std::fclose(file);
}

TEST(Executable, LargestBodiesAreAnswered) {
  const std::string deep = deepArray(kLargestBody);
  const std::string longString =
      R"({"type":"nothing","url":")" + std::string(kLargestBody - 27, 'u') + "\"}";
  ASSERT_EQ(longString.size(), kLargestBody);
  const HostExit result = runHostBinary({.pieces = {frame(deep), frame(longString), frame("{}")}});
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkFalse, 3));
}

TEST(Executable, SurvivesItsReaderGoingAway) {
  HostRun run;
  run.closeOutputFirst = true;
  for (int i = 0; i < 50; ++i) run.pieces.push_back(frame("{}"));
  const HostExit result = runHostBinary(run);
  expectCleanExit(result);
}

}  // namespace
}  // namespace tarnwick::testing

namespace tarnwick::testing {
namespace {

// The executable serving real requests, with its home directory and its URL
// opener in a scratch directory.
class EndToEnd : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  const std::string support = scratch / "Library/Application Support/Tarnwick";
  const std::string record = scratch / "opener-record";

  void SetUp() override {
    std::filesystem::create_directory(scratch / "bin");
    writeOpener(scratch / "bin", record);
  }

  HostRun session(std::vector<std::string> bodies) {
    HostRun run;
    for (const auto& body : bodies) run.pieces.push_back(frame(body));
    run.environment = {{"HOME", scratch.path()}, {"PATH", scratch / "bin:/usr/bin:/bin"}};
    return run;
  }

  nlohmann::json readJson(const std::string& relative) {
    return nlohmann::json::parse(readFile(support + "/" + relative));
  }

  int openerRuns() {
    const std::string text = readFile(record);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n') / 6);
  }
};

TEST_F(EndToEnd, AllThreeRequestsDoTheirWork) {
  const double before = static_cast<double>(time(nullptr));
  const HostExit result = runHostBinary(session({
      R"({"type":"ping","browser":"chrome"})",
      R"({"type":"capture","browser":"edge","url":"https://example.test/é?a=1&b=\u0000",)"
      R"("filename":"report.pdf","referrer":"","extra":1})",
      R"({"type":"open","browser":"brave"})",
      R"({"type":"ping","browser":"opera"})",
      R"({"type":"capture"})",
  }));
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkTrue, 4) + kOkFalse);

  const nlohmann::json chrome = readJson("BrowserStatus/chrome.json");
  EXPECT_EQ(chrome.at("browser"), "chrome");
  EXPECT_GE(chrome.at("lastSeen").get<double>(), before);
  EXPECT_EQ(readJson("BrowserStatus/edge.json").at("browser"), "edge");
  EXPECT_EQ(readJson("BrowserStatus/brave.json").at("browser"), "brave");
  EXPECT_EQ(listDirectory(support + "/BrowserStatus"),
            (std::vector<std::string>{"brave.json", "chrome.json", "edge.json"}));

  const nlohmann::json capture = readJson("capture-request.json");
  EXPECT_EQ(capture.size(), 3u);
  EXPECT_EQ(capture.at("url"), std::string("https://example.test/é?a=1&b=\0", 31));
  EXPECT_EQ(capture.at("filename"), "report.pdf");
  EXPECT_TRUE(std::regex_match(capture.at("nonce").get<std::string>(), std::regex(kNoncePattern)));
  EXPECT_EQ(listDirectory(support),
            (std::vector<std::string>{"BrowserStatus", "capture-request.json"}));

  EXPECT_EQ(awaitOpenerRecord(record, 1).substr(0, 21), "args:tarnwick://open\n");
  EXPECT_EQ(openerRuns(), 1);
}

TEST_F(EndToEnd, NoisyOpenerNeverReachesTheFrameStream) {
  writeOpener(scratch / "bin", record, 9,
              "echo out; echo err >&2; printf 'xxxx' > /dev/stdout; printf 'e' > /dev/stderr");
  const HostExit result =
      runHostBinary(session({R"({"type":"open"})", R"({"type":"open"})", R"({"type":"open"})"}));
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkTrue, 3));
  awaitOpenerRecord(record, 3);
  EXPECT_EQ(openerRuns(), 3);
}

TEST_F(EndToEnd, UnusableHomeFailsTheRequestAndWritesNothing) {
  writeFile(scratch / "file", "");
  HostRun run = session({R"({"type":"ping","browser":"chrome"})", R"({"type":"capture","url":"u"})",
                         R"({"type":"open","browser":"chrome"})"});
  run.environment["HOME"] = scratch / "file";
  const HostExit result = runHostBinary(run);
  expectCleanExit(result);
  EXPECT_EQ(result.output, kOkFalse + kOkFalse + kOkTrue);
  EXPECT_EQ(readFile(scratch / "file"), "");
}

TEST_F(EndToEnd, MissingOpenerStillAnswers) {
  HostRun run = session({R"({"type":"open","browser":"vivaldi"})"});
  run.environment["PATH"] = scratch / "nowhere";
  const HostExit result = runHostBinary(run);
  expectCleanExit(result);
  EXPECT_EQ(result.output, kOkTrue);
  EXPECT_EQ(readJson("BrowserStatus/vivaldi.json").at("browser"), "vivaldi");
}

// An opener that runs on (as one that starts the application in the
// foreground does) holds the host up for about a second, not until it ends,
// and the host's children do not linger as zombies (found with ps, on every
// system).
TEST_F(EndToEnd, LingeringOpenerNeitherHangsTheHostNorLeavesZombies) {
  writeOpener(scratch / "bin", record, 9, "echo $$ >> '" + scratch / "pids" + "'; sleep 60");
  HostRun run = session({R"({"type":"open"})", R"({"type":"open"})"});
  run.pieces.push_back("");  // keep the session open while the host's children are examined
  run.whileRunning = [&](pid_t host) {
    // A zombie never goes away by itself, so the children must all be gone
    // once the host has answered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((openerRuns() < 2 || !childrenOf(host).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(childrenOf(host).empty());
  };
  const auto start = std::chrono::steady_clock::now();
  const HostExit result = runHostBinary(run);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  expectCleanExit(result);
  EXPECT_EQ(result.output, replies(kOkTrue, 2));
  EXPECT_LT(elapsed, std::chrono::seconds(20)) << "the host waited for its opener to finish";
  std::istringstream pids(readFile(scratch / "pids"));
  int count = 0;
  for (pid_t pid; pids >> pid; ++count)
    EXPECT_EQ(kill(pid, SIGKILL), 0) << "opener was not left running";
  EXPECT_EQ(count, 2);
}

// Several hosts replace the same files at once while a reader keeps decoding
// them: every read finds a whole, valid document.
TEST_F(EndToEnd, LargestCaptureIsWrittenExactly) {
  // A url of escapes, control characters and text that is not ASCII, long
  // enough to be escaped in several blocks, and a long plain filename that is
  // written from the request's own bytes: the file must read back as the
  // request did.
  std::string body = R"({"type":"capture","filename":")" + std::string(300000, 'f') +
                     R"(","url":"https://example.test/)";
  const std::string unit = R"(a\"b\\c\n\u0001é日😀\/\ud83d\ude00)";
  while (body.size() + unit.size() + 2 <= kLargestBody) body += unit;
  body += "\"}";
  const HostExit result = runHostBinary(session({body}));
  expectCleanExit(result);
  EXPECT_EQ(result.output, kOkTrue);
  const nlohmann::json request = nlohmann::json::parse(body);
  const nlohmann::json capture = readJson("capture-request.json");
  EXPECT_EQ(capture.size(), 3u);
  EXPECT_TRUE(capture.at("url") == request.at("url"));
  EXPECT_TRUE(capture.at("filename") == request.at("filename"));
}

TEST_F(EndToEnd, ConcurrentWritersNeverShowAPartialFile) {
  constexpr int kHosts = 3;
  constexpr int kRequests = 40;
  std::vector<std::string> bodies;
  for (int i = 0; i < kRequests; ++i) {
    bodies.push_back(R"({"type":"capture","browser":"chrome","url":"https://example.test/)" +
                     std::to_string(i) + "/" + std::string(static_cast<std::size_t>(i) * 100, 'p') +
                     "\"}");
  }
  std::atomic<bool> writing{true};
  std::atomic<int> wholeReads{0}, badReads{0};
  std::thread reader([&] {
    while (writing) {
      for (const char* name : {"capture-request.json", "BrowserStatus/chrome.json"}) {
        std::ifstream in(support + "/" + name, std::ios::binary);
        if (!in) continue;
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const auto parsed = nlohmann::json::parse(text, nullptr, false);
        const bool whole =
            !parsed.is_discarded() &&
            (parsed.contains("nonce") ? parsed.size() == 2 && parsed.contains("url")
                                      : parsed.size() == 2 && parsed.contains("lastSeen"));
        (whole ? wholeReads : badReads)++;
      }
    }
  });
  std::vector<std::thread> hosts;
  std::vector<HostExit> results(kHosts);
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back(
        [&, h] { results[static_cast<std::size_t>(h)] = runHostBinary(session(bodies)); });
  }
  for (auto& host : hosts) host.join();
  writing = false;
  reader.join();
  for (const HostExit& result : results) {
    expectCleanExit(result);
    EXPECT_EQ(result.output, replies(kOkTrue, kRequests));
  }
  EXPECT_EQ(badReads, 0);
  EXPECT_GT(wholeReads, 0);
  EXPECT_EQ(listDirectory(support),
            (std::vector<std::string>{"BrowserStatus", "capture-request.json"}));
  EXPECT_EQ(listDirectory(support + "/BrowserStatus"), std::vector<std::string>{"chrome.json"});
}

}  // namespace
}  // namespace tarnwick::testing

// The executable in hostile surroundings: closed or odd standard streams, few
// descriptors, no usable home directory, and being killed at any moment.
namespace tarnwick::testing {
namespace {

constexpr uid_t kNobody = 65534;

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class Hostile : public ::testing::Test {
 protected:
  ScratchDirectory scratch;
  const std::string support = scratch / "Library/Application Support/Tarnwick";

  HostRun session(std::vector<std::string> bodies) {
    HostRun run;
    for (const auto& body : bodies) run.pieces.push_back(frame(body));
    run.environment = {{"HOME", scratch.path()}, {"PATH", "/nowhere"}};
    return run;
  }
};

const char* const kCapture =
    R"({"type":"capture","browser":"chrome","url":"https://example.test/"})";

// A standard stream the host starts without is put on /dev/null: its number
// is never handed to a file the host opens (where replies would land), and
// every request is still carried out.
TEST_F(Hostile, ClosedStandardStreamsNeverCaptureFiles) {
  const std::string second =
      R"({"type":"capture","browser":"chrome","url":"https://example.test/2"})";
  for (int closed : {1, 2}) {
    HostRun run = session({kCapture, second});
    run.closedDescriptors = {closed};
    const HostExit result = runHostBinary(run);
    EXPECT_TRUE(result.exited && result.status == 0);
    const auto capture = nlohmann::json::parse(readFile(support + "/capture-request.json"));
    EXPECT_EQ(capture.at("url"), "https://example.test/2") << "stream " << closed << " closed";
    EXPECT_EQ(nlohmann::json::parse(readFile(support + "/BrowserStatus/chrome.json")).size(), 2u);
  }
  HostRun run = session({kCapture});
  run.closedDescriptors = {0};
  const HostExit result = runHostBinary(run);
  expectCleanExit(result);
  EXPECT_EQ(result.output, "");
}

// With hardly any descriptors to spare the writes fail and say so; nothing
// crashes and nothing is left behind. Below 4 the loader itself cannot start
// the host. The sanitizers' runtime needs a pipe of its own on top, and
// another one while a file is open: its check of each new dynamic type
// probes memory through a pipe, and without one it reports a fault that is
// not there.
TEST_F(Hostile, TinyDescriptorLimitFailsRequestsCleanly) {
#if defined(TARNWICK_SANITIZED)
  constexpr rlim_t kFewest = 7;
#else
  constexpr rlim_t kFewest = 4;
#endif
  for (rlim_t limit : {kFewest, kFewest + 1, kFewest + 2}) {
    HostRun run = session({kCapture, R"({"type":"ping","browser":"edge"})", R"({"type":"open"})"});
    run.descriptorLimit = limit;
    const HostExit result = runHostBinary(run);
    expectCleanExit(result);
    const std::optional<std::vector<bool>> answers = parseReplies(result.output);
    ASSERT_TRUE(answers) << "limit " << limit;
    ASSERT_EQ(answers->size(), 3u);
    EXPECT_TRUE(answers->back());  // "open"
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path())) {
      if (entry.is_regular_file()) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        EXPECT_TRUE(nlohmann::json::accept(readFile(entry.path().string()))) << entry.path();
      }
    }
  }
}

// Without an absolute HOME the user's own entry decides. For a user whose
// home directory does not exist the requests fail; nothing is written in the
// working directory.
TEST_F(Hostile, UnusableHomeAnswersFalse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
  // The build may sit where the other user cannot reach; a copy here can.
  std::filesystem::permissions(scratch.path(), std::filesystem::perms::all);
  const std::string host = scratch / "tarnwick-host";
  std::filesystem::copy_file(hostBinary(), host);
  std::filesystem::permissions(host, std::filesystem::perms::all);
  for (std::optional<std::string> home :
       {std::optional<std::string>(), std::optional<std::string>("relative/home"),
        std::optional<std::string>("")}) {
    HostRun run = session({kCapture, R"({"type":"ping","browser":"edge"})"});
    run.environment["HOME"] = home;
    run.user = kNobody;
    run.program = host;
    const HostExit result = runHostBinary(run);
    expectCleanExit(result);
    EXPECT_EQ(result.output, kOkFalse + kOkFalse);
  }
  EXPECT_FALSE(std::filesystem::exists("/nonexistent"));
  EXPECT_FALSE(std::filesystem::exists("relative"));
  EXPECT_FALSE(std::filesystem::exists("Library"));
}

// The host is killed at random moments while it writes captures and
// statuses as fast as it can. After every kill each file is absent or a
// whole document, and the temporary files of killed writers are cleared by
// the next writer of the same file.
TEST_F(Hostile, KilledAtAnyMomentLeavesOnlyWholeFiles) {
  std::string stream;
  for (int i = 0; i < 400; ++i) {
    const std::string url = "https://example.test/" + std::to_string(i) + "/" +
                            std::string(static_cast<std::size_t>(i % 7) * 9000, 'p');
    stream += frame(i % 2 ? R"({"type":"ping","browser":"edge"})"
                          : R"({"type":"capture","browser":"chrome","url":")" + url + "\"}");
  }
  std::mt19937 random(20261209);
  constexpr int kKills = 40;
  int filesChecked = 0, torn = 0;
  std::size_t mostStrays = 0;
  const std::vector<std::string> documents = {"capture-request.json", "BrowserStatus/chrome.json",
                                              "BrowserStatus/edge.json"};
  for (int kill_ = 0; kill_ < kKills; ++kill_) {
    std::atomic<pid_t> host{0};
    HostRun run = session({});
    run.pieces = {stream, stream, stream};
    run.timeoutSeconds = 30;
    const int delayMs = std::uniform_int_distribution<int>(0, 40)(random);
    // The kill comes a random moment after this host's first capture is in
    // place, however slowly the host starts.
    const std::string capture = support + "/capture-request.json";
    const ino_t before = inodeOf(capture);
    std::thread killer([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while ((host == 0 || inodeOf(capture) == before) &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(host, SIGKILL);
    });
    run.onStart = [&](pid_t pid) { host = pid; };
    const HostExit result = runHostBinary(run);
    killer.join();
    ASSERT_FALSE(result.exited) << "the host finished before it was killed";
    std::size_t strays = 0;
    for (const auto& directory : {support, support + "/BrowserStatus"}) {
      for (const std::string& name : listDirectory(directory)) strays += name[0] == '.';
    }
    mostStrays = std::max(mostStrays, strays);
    for (const std::string& document : documents) {
      const std::string path = support + "/" + document;
      if (!std::filesystem::exists(path)) continue;
      ++filesChecked;
      const auto parsed = nlohmann::json::parse(readFile(path), nullptr, false);
      const bool whole = parsed.is_object() && parsed.size() == 2 &&
                         (parsed.contains("nonce") || parsed.contains("lastSeen"));
      torn += !whole;
    }
  }
  std::cout << kKills << " kills, " << filesChecked << " files checked, " << torn
            << " torn, at most " << mostStrays << " abandoned temporary files at once\n";
  EXPECT_EQ(torn, 0);
  EXPECT_GE(filesChecked, 2 * kKills);
  EXPECT_LE(mostStrays, documents.size());  // at most one per file: the last killed writer's

  // A whole session afterwards clears whatever the last kill left.
  const HostExit result = runHostBinary(session({kCapture, R"({"type":"ping","browser":"edge"})"}));
  expectCleanExit(result);
  for (const auto& directory : {support, support + "/BrowserStatus"}) {
    for (const std::string& name : listDirectory(directory)) EXPECT_NE(name[0], '.') << name;
  }
}

}  // namespace
}  // namespace tarnwick::testing
