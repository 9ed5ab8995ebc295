// Building frames for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// A frame as the browser writes one, built here rather than by the host's
// framing: the body's length as 4 bytes in this machine's byte order, then
// the body.
std::string lengthBytes(std::uint32_t length);
std::string frame(std::string_view body);

// The exact reply frames, spelt out byte by byte rather than built by the
// code under test.
inline const std::string kOkTrue = std::string("\x0B\x00\x00\x00", 4) + R"({"ok":true})";
inline const std::string kOkFalse = std::string("\x0C\x00\x00\x00", 4) + R"({"ok":false})";

// The largest body an inbound frame may carry, 1 MiB less one byte, written
// here rather than taken from the host, so that a changed limit fails.
inline constexpr std::uint32_t kLargestBody = 1048575;

// The ok flags of a stream of reply frames, or nothing if the stream holds
// anything but whole, exact reply frames.
std::optional<std::vector<bool>> parseReplies(std::string_view stream);

// The same reply frame `count` times.
std::string replies(const std::string& reply, int count);

// A JSON array nested as deep as fits in `size` bytes.
std::string deepArray(std::size_t size);

}  // namespace tarnwick::testing
