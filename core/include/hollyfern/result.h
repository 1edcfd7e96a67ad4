// Result<T, E>: a value or an error, returned by every operation of the catalog library.
// Nothing is thrown across module borders; errors travel up as values and are converted
// to AppError (the program's one error type) where a layer has no text of its own.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace hollyfern {

struct AppError;

template <class T, class E = AppError>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  // An error of a lower layer (an I/O or SQLite failure) converts to this layer's error type.
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, E> && !std::is_convertible_v<F, T> &&
           std::is_constructible_v<E, F>) Result(F&& error)
      : state_(std::in_place_index<1>, E(std::forward<F>(error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, E> && std::is_constructible_v<E, F>) Result(F&& error)
      : error_(E(std::forward<F>(error))), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace hollyfern

#define HF_CONCAT_INNER(a, b) a##b
#define HF_CONCAT(a, b) HF_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function, else continues.
#define HF_TRY(expr)                                               \
  do {                                                             \
    auto&& hf_try_result_ = (expr);                                \
    if (!hf_try_result_) return std::move(hf_try_result_).error(); \
  } while (false)

// `HF_ASSIGN(auto x, expr);` declares x with the value of `expr`, or returns its error.
#define HF_ASSIGN(decl, expr) HF_ASSIGN_IMPL(HF_CONCAT(hf_assign_result_, __LINE__), decl, expr)
#define HF_ASSIGN_IMPL(tmp, decl, expr)    \
  auto tmp = (expr);                       \
  if (!tmp) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
