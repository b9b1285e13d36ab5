// The reference counting that every object of the stand-in runtime shares, and
// the count of those objects still alive, which the tests read at teardown.
#pragma once

#include <windows.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <typeinfo>
#include <vector>

namespace standin {

// Objects of the stand-in alive in this process: environments, controllers, web
// views, settings, event arguments, deferrals, frames, downloads.
long LiveObjects();
// |kind| names the object's interface, so that a test can say which are left.
void CountObject(const char* kind, long delta);
std::string LiveObjectKinds();

// A COM object whose interfaces form one chain ending in |Top| (ICoreWebView2_16
// derives from ..._2 and ICoreWebView2, and so on), so that every IID it answers
// for is the same pointer. Reference counts may change on any thread.
template <typename Top>
class ComObject : public Top {
 public:
  explicit ComObject(std::initializer_list<const IID*> interfaces) : interfaces_(interfaces) {
    CountObject(typeid(Top).name(), 1);
  }
  virtual ~ComObject() { CountObject(typeid(Top).name(), -1); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(iid, IID_IUnknown);
    for (const IID* candidate : interfaces_) known = known || IsEqualIID(iid, *candidate);
    if (!known) return E_NOINTERFACE;
    *out = static_cast<Top*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<const IID*> interfaces_;
  std::atomic<ULONG> references_{1};
};

}  // namespace standin
