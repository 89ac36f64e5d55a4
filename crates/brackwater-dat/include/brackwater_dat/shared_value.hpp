#pragma once
/// Values never changed once made, held once however often they are copied:
/// `SharedValue<T>`, an optional value, and `SharedText`, a line of text. A
/// verdict carries its error and its reason in them, so that the verdicts a
/// pass hands over, an archive keeps and a check lists cost a pointer each to
/// copy, not the error's few hundred bytes and a copy of the line.
///
///     brackwater_dat::SharedValue<DatError> error = DatError(DatError::NotFound{id});
///     if (error) std::puts(describe(*error).c_str());

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brackwater_dat {

template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
  SharedValue(T value)            // NOLINT(google-explicit-constructor): as std::optional
      : value_(std::make_shared<const T>(std::move(value))) {}
  SharedValue(std::optional<T> value) {  // NOLINT(google-explicit-constructor)
    if (value) value_ = std::make_shared<const T>(std::move(*value));
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  /// The value; only where there is one.
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  void reset() { value_.reset(); }

  /// A copy of it as a `std::optional`, for a value that goes elsewhere.
  operator std::optional<T>() const {  // NOLINT(google-explicit-constructor)
    return value_ ? std::optional<T>(*value_) : std::nullopt;
  }

 private:
  std::shared_ptr<const T> value_;
};

/// A line of text, read as the `std::string` it holds (`str()`, or where a
/// `const std::string&` is taken); copies share it.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string text)  // NOLINT(google-explicit-constructor): as std::string
      : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}
  SharedText(const char* text) : SharedText(std::string(text)) {}  // NOLINT: as std::string

  const std::string& str() const { return text_ ? *text_ : none(); }
  operator const std::string&() const { return str(); }  // NOLINT(google-explicit-constructor)
  bool empty() const { return str().empty(); }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
  friend std::string operator+(const SharedText& a, std::string_view b) {
    return std::string(a.str()).append(b);
  }
  friend std::string operator+(std::string_view a, const SharedText& b) {
    return std::string(a).append(b.str());
  }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

}  // namespace brackwater_dat
