// QueryInterface, AddRef and Release, written once for the host's own COM
// objects (and the test engine's).
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace velmora::win {

// An object of class `Base`: one COM interface, or a chain of them in single
// inheritance (each one extends the one before), so that every interface of
// the chain is the same pointer. It answers IUnknown and the interfaces named
// when it is made, and deletes itself when the last reference goes. It starts
// with one reference, the creator's.
template <class Base>
class ComObject : public Base {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (answers(riid)) {
      *out = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  bool answers(REFIID riid) const {
    if (IsEqualIID(riid, IID_IUnknown)) return true;
    for (const IID& iid : iids_)
      if (IsEqualIID(riid, iid)) return true;
    return false;
  }

 protected:
  explicit ComObject(std::initializer_list<IID> iids) : iids_(iids) {}
  explicit ComObject(std::vector<IID> iids) : iids_(std::move(iids)) {}
  virtual ~ComObject() = default;

 private:
  const std::vector<IID> iids_;
  std::atomic<ULONG> refs_{1};
};

}  // namespace velmora::win
