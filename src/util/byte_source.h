// Bytes handed over a few pieces at a time, so that text as large as a frame
// is written out without first being gathered whole in fresh memory: pure
// interface, between what makes text and what writes it.
#pragma once

#include <span>
#include <string_view>

namespace tarnwick {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next pieces, in order, valid until the next call; none at the end.
  virtual std::span<const std::string_view> next() = 0;
  // Starts again from the first byte, for a writer that must begin anew.
  virtual void restart() = 0;
};

// The pieces given, handed over all at once.
class PiecesSource final : public ByteSource {
 public:
  explicit PiecesSource(std::span<const std::string_view> pieces) : pieces_(pieces) {}
  std::span<const std::string_view> next() override {
    const std::span<const std::string_view> pieces = given_ ? pieces_.subspan(0, 0) : pieces_;
    given_ = true;
    return pieces;
  }
  void restart() override { given_ = false; }

 private:
  std::span<const std::string_view> pieces_;
  bool given_ = false;
};

}  // namespace tarnwick
