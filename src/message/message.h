// The shape of a request, as the host and its handlers see it once decoded,
// and of the flat objects they write.
#pragma once

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick {

// The members of a request that anything reads; a decoded request keeps
// these and no other.
inline constexpr std::string_view kRequestKeys[] = {"type", "browser", "url", "filename",
                                                    "referrer"};

// A decoded request: those of its kRequestKeys members, at the top level of
// the JSON object, whose values are strings. A member whose value is a
// number, boolean, null, array or object is not a string field and is absent
// here, so it can never be taken for one. When a key repeats, the last
// occurrence wins. Every value is valid UTF-8: decoding makes it so, and a
// message built otherwise must hold to it too.
// It owns the text its values lie in: the decoder hands over the request's
// own buffer, where it decoded them in place, so keeping them copies and
// allocates nothing.
class MessageObject {
 public:
  // Where a value lies in the text.
  struct Span {
    std::size_t offset = 0;
    std::size_t length = 0;
    bool operator==(const Span&) const = default;
  };
  using Spans = std::array<std::optional<Span>, std::size(kRequestKeys)>;

  MessageObject() = default;
  // The members `spans` finds in `text`, by their key's place in
  // kRequestKeys.
  MessageObject(std::string text, const Spans& spans) : text_(std::move(text)), spans_(spans) {}
  // Members given by hand, in order: a key that is not one of kRequestKeys
  // is not kept, and of a repeated key the last value wins.
  MessageObject(std::initializer_list<std::pair<std::string_view, std::string_view>> members)
      : MessageObject(std::vector(members)) {}
  explicit MessageObject(
      const std::vector<std::pair<std::string_view, std::string_view>>& members) {
    for (const auto& [key, value] : members) {
      const std::size_t index = indexOf(key);
      if (index == std::size(kRequestKeys)) continue;
      spans_[index] = Span{text_.size(), value.size()};
      text_.append(value);
    }
  }

  // The value under `key`, or nothing. Keys match exactly, case included.
  std::optional<std::string_view> find(std::string_view key) const {
    const std::size_t index = indexOf(key);
    if (index == std::size(kRequestKeys) || !spans_[index]) return std::nullopt;
    return std::string_view(text_).substr(spans_[index]->offset, spans_[index]->length);
  }

  // Every member, ordered by key.
  std::vector<std::pair<std::string_view, std::string_view>> members() const {
    std::vector<std::pair<std::string_view, std::string_view>> all;
    for (const std::string_view key : kRequestKeys) {
      if (const std::optional<std::string_view> value = find(key)) all.emplace_back(key, *value);
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  bool operator==(const MessageObject& other) const { return members() == other.members(); }

 private:
  static std::size_t indexOf(std::string_view key) {
    return static_cast<std::size_t>(
        std::find(std::begin(kRequestKeys), std::end(kRequestKeys), key) -
        std::begin(kRequestKeys));
  }

  std::string text_;
  Spans spans_{};
};

// The value of a string field, or nothing when `key` is absent or not a
// string. Keys match exactly, case included.
inline std::optional<std::string_view> stringField(const MessageObject& message,
                                                   std::string_view key) {
  return message.find(key);
}

// Text already known to be valid UTF-8, such as a value of a decoded
// request: encoding escapes it but does not check it again.
struct Utf8Text {
  std::string_view text;
};

// A flat object to encode: members in the order given, each a string, a
// number or a boolean. It only views its text, which must outlive it.
using JsonValue = std::variant<std::string_view, Utf8Text, double, bool>;
using JsonObject = std::vector<std::pair<std::string_view, JsonValue>>;

enum class KeyOrder { AsGiven, Sorted };

}  // namespace tarnwick
