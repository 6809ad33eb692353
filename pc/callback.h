#pragma once

#include <new>
#include <type_traits>

namespace pc {

// A small callable that is copied as plain bytes (a lambda capturing a pointer
// or two), so that storing, copying and calling it never allocates or calls
// through a manager: what the device models call on every character.
template <class Signature>
class Callback;

template <class R, class... Args>
class Callback<R(Args...)> {
public:
    template <class F>
        requires(std::is_trivially_copyable_v<F> && sizeof(F) <= 2 * sizeof(void*) &&
                 alignof(F) <= alignof(void*) && std::is_invocable_r_v<R, F&, Args...>)
    Callback(F f)
        : run_([](void* callable, Args... args) -> R {
              return (*std::launder(static_cast<F*>(callable)))(args...);
          }) {
        ::new (static_cast<void*>(storage_)) F(f);
    }
    R operator()(Args... args) { return run_(storage_, args...); }

private:
    alignas(void*) unsigned char storage_[2 * sizeof(void*)];
    R (*run_)(void*, Args...);
};

}  // namespace pc
