#pragma once
/// `SharedValue<T>`: an optional value that is never changed once made, held
/// once however often it is copied. A verdict carries its error in one, so
/// that the verdicts a pass hands over, keeps and lists cost a pointer each
/// to copy, not the error's few hundred bytes.
///
///     brackwater_dat::SharedValue<DatError> error = DatError(DatError::NotFound{id});
///     if (error) std::puts(describe(*error).c_str());

#include <memory>
#include <optional>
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

}  // namespace brackwater_dat
