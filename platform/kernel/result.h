#pragma once
// The one way a failure travels inside the platform layer and the engine: the error number of
// the call that failed (errno on Linux; the system's or the socket layer's error code on
// Windows) and the name of that call. The codes that users and callers of the program see
// (socket error numbers, file cause codes, the C statuses, the registry's status) are made from
// it only where they are shown. Any thread; values only.

#include <utility>
#include <variant>

namespace kernel {

struct Error {
  int number = 0;
  // A short static name of the call that failed ("rename", "sendto"); never freed.
  const char* operation = "";
};

// The error that the last failed system call of this thread left: errno on Linux,
// GetLastError() on Windows; a call that failed and named none counts as an input/output
// error, so that a failure is never taken for success.
Error LastError(const char* operation);

template <typename T>
class Result {
 public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_state(std::in_place_index<1>, error) {}

  bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value of a result that is ok.
  T& value() & { return std::get<0>(m_state); }
  const T& value() const& { return std::get<0>(m_state); }
  T&& value() && { return std::get<0>(std::move(m_state)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The value, or the fallback when failed.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::move(value()) : std::move(fallback); }

  // The failure of a result that is not ok.
  const Error& error() const { return std::get<1>(m_state); }

 private:
  std::variant<T, Error> m_state;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(error), m_bFailed(true) {}

  bool ok() const { return !m_bFailed; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return m_error; }

 private:
  Error m_error{};
  bool m_bFailed = false;
};

}  // namespace kernel
