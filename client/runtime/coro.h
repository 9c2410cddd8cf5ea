#pragma once

// The one place that knows where the coroutine library lives: g++ 12 has
// <coroutine>, Emscripten's libc++ 13 only <experimental/coroutine>.
#if __has_include(<coroutine>) && !defined(_LIBCPP_VERSION)
#include <coroutine>
namespace qm::coro {
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
}  // namespace qm::coro
#else
#include <experimental/coroutine>
namespace qm::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace qm::coro
#endif
