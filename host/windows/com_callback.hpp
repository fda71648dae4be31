// COM handler objects for the web view's callbacks, from lambdas.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <functional>
#include <utility>

#include "windows/com_object.hpp"

namespace velmora::win {

// Implements `Interface` (one Invoke method taking Args...) by calling `fn`.
template <class Interface, class... Args>
class Callback final : public ComObject<Interface> {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn)
      : ComObject<Interface>({iid}), fn_(std::move(fn)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

// A new handler with one reference, which the caller hands on (the web view
// takes its own) and then releases.
template <class Interface, class... Args, class Fn>
Interface* make_callback(const IID& iid, Fn&& fn) {
  return new Callback<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<Fn>(fn)));
}

}  // namespace velmora::win
