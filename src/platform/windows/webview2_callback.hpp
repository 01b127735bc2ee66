// WebView2's event and completion handlers made from lambdas: one small COM object per handler,
// reference counted, whose Invoke calls the lambda. WebView2 calls them on the UI thread.
#pragma once

#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace kivo::platform {

template <typename Interface, typename... Args>
class CallbackObject final : public Interface {
  public:
    CallbackObject(const IID& iid, std::function<HRESULT(Args...)> invoke)
        : iid_(iid), invoke_(std::move(invoke)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return invoke_ ? invoke_(args...) : S_OK;
    }

  private:
    ~CallbackObject() = default;
    std::atomic<ULONG> references_{1};
    IID iid_;
    std::function<HRESULT(Args...)> invoke_;
};

// The object type for a handler interface, from the arguments of its Invoke.
template <typename Interface, typename... Args>
CallbackObject<Interface, Args...> callback_object_of(
    HRESULT (STDMETHODCALLTYPE Interface::*)(Args...));

template <typename Interface, typename Fn>
Microsoft::WRL::ComPtr<Interface> make_callback(const IID& iid, Fn&& invoke) {
    using Object = decltype(callback_object_of(&Interface::Invoke));
    Microsoft::WRL::ComPtr<Interface> handler;
    handler.Attach(new Object(iid, std::forward<Fn>(invoke)));
    return handler;
}

// callback(ICoreWebView2NavigationStartingEventHandler, [](ICoreWebView2*, Args*) { ... })
#define KIVO_WEBVIEW2_CALLBACK(Interface, ...) \
    ::kivo::platform::make_callback<Interface>(IID_##Interface, __VA_ARGS__)

}  // namespace kivo::platform
