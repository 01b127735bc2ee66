// A stand-in for the WebView2 runtime, for the shell's tests under Wine: the environment, its
// controllers and views, the shared profile (cookies, clearing) and the event arguments, each
// implementing only the methods the shell uses (the generated stubs report any other call). It
// records what the shell asks and raises the events a page, the user or the runtime would.
// UI thread only, like the runtime's own objects.
#pragma once

#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/webview2_shell.hpp"
#include "webview2_stubs.hpp"

namespace kivo::webview2_double {

using Microsoft::WRL::ComPtr;

// Every call to a method the double does not implement, in order.
std::vector<std::string>& unexpected_calls();

// Text the shell hands in and gets back.
std::string from_wide(LPCWSTR text);
std::wstring to_wide(const std::string& text);
LPWSTR co_string(const std::string& text);  // allocated as the runtime would (CoTaskMemAlloc)

// Reference counting and QueryInterface for one fake, answering IUnknown and `iids`.
template <typename Stub>
class ComObject : public Stub {
  public:
    explicit ComObject(std::initializer_list<IID> iids) : iids_(iids) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        bool known = IsEqualIID(id, IID_IUnknown);
        for (const IID& iid : iids_) known = known || IsEqualIID(id, iid);
        if (!known) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Stub*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

  protected:
    virtual ~ComObject() = default;

  private:
    std::atomic<ULONG> references_{1};
    std::vector<IID> iids_;
};

// An interface pointer handed to the caller with its own reference (ComPtr::CopyTo would ask
// QueryInterface by __uuidof, which MinGW has no entries for).
template <typename Interface, typename T>
HRESULT hand_out(const ComPtr<T>& object, Interface** out) {
    *out = object.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

template <typename T, typename... Args>
ComPtr<T> make(Args&&... args) {
    ComPtr<T> p;
    p.Attach(new T(std::forward<Args>(args)...));
    return p;
}

class FakeSettings final : public ComObject<Stub_ICoreWebView2Settings> {
  public:
    FakeSettings() : ComObject({IID_ICoreWebView2Settings}) {}
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        return set(web_messages, v);
    }
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
        return set(host_objects, v);
    }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return set(dev_tools, v); }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return set(status_bar, v); }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return set(zoom, v); }
    // Unset: the runtime's default.
    std::optional<bool> web_messages, host_objects, dev_tools, status_bar, zoom;

  private:
    static HRESULT set(std::optional<bool>& field, BOOL v) {
        field = v != FALSE;
        return S_OK;
    }
};

class FakeDeferral final : public ComObject<Stub_ICoreWebView2Deferral> {
  public:
    FakeDeferral() : ComObject({IID_ICoreWebView2Deferral}) {}
    HRESULT STDMETHODCALLTYPE Complete() override {
        ++completed;
        return S_OK;
    }
    int completed = 0;
};

class FakeNavigationStarting final
    : public ComObject<Stub_ICoreWebView2NavigationStartingEventArgs> {
  public:
    FakeNavigationStarting(std::string uri, bool by_user)
        : ComObject({IID_ICoreWebView2NavigationStartingEventArgs}),
          uri(std::move(uri)),
          by_user(by_user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = by_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancel = v;
        return S_OK;
    }
    std::string uri;
    bool by_user;
    BOOL cancel = FALSE;
};

class FakeContentLoading final : public ComObject<Stub_ICoreWebView2ContentLoadingEventArgs> {
  public:
    explicit FakeContentLoading(bool error_page)
        : ComObject({IID_ICoreWebView2ContentLoadingEventArgs}), error_page(error_page) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
        *out = error_page;
        return S_OK;
    }
    bool error_page;
};

class FakeNavigationCompleted final
    : public ComObject<Stub_ICoreWebView2NavigationCompletedEventArgs> {
  public:
    explicit FakeNavigationCompleted(bool success)
        : ComObject({IID_ICoreWebView2NavigationCompletedEventArgs}), success(success) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = success;
        return S_OK;
    }
    bool success;
};

class FakeSourceChanged final : public ComObject<Stub_ICoreWebView2SourceChangedEventArgs> {
  public:
    FakeSourceChanged() : ComObject({IID_ICoreWebView2SourceChangedEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* out) override {
        *out = TRUE;
        return S_OK;
    }
};

class FakeWebMessage final : public ComObject<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    FakeWebMessage(std::string source, std::optional<std::string> text)
        : ComObject({IID_ICoreWebView2WebMessageReceivedEventArgs}),
          source(std::move(source)),
          text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = co_string(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        // As documented: a message that is not a string fails with E_INVALIDARG.
        if (!text) {
            *out = nullptr;
            return E_INVALIDARG;
        }
        *out = co_string(*text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        *out = co_string(text ? "\"" + *text + "\"" : "{}");
        return S_OK;
    }
    std::string source;
    std::optional<std::string> text;
};

class FakeNewWindowRequested final
    : public ComObject<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    FakeNewWindowRequested(std::string uri, bool by_user)
        : ComObject({IID_ICoreWebView2NewWindowRequestedEventArgs}),
          uri(std::move(uri)),
          by_user(by_user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* v) override {
        new_window = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** out) override {
        *out = new_window.Get();
        if (*out) (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
        *out = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = by_user;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
        if (!deferral) deferral = make<FakeDeferral>();
        return hand_out(deferral, out);
    }
    // A page that gives no window features: the runtime answers with an object; this double
    // has none, and the shell then keeps its own size.
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    std::string uri;
    bool by_user;
    ComPtr<ICoreWebView2> new_window;
    BOOL handled = FALSE;
    ComPtr<FakeDeferral> deferral;
};

class FakeRequest final : public ComObject<Stub_ICoreWebView2WebResourceRequest> {
  public:
    explicit FakeRequest(std::string uri)
        : ComObject({IID_ICoreWebView2WebResourceRequest}), uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = co_string(uri);
        return S_OK;
    }
    std::string uri;
};

// What CreateWebResourceResponse was given, the content read out of its stream.
class FakeResponse final : public ComObject<Stub_ICoreWebView2WebResourceResponse> {
  public:
    FakeResponse() : ComObject({IID_ICoreWebView2WebResourceResponse}) {}
    bool has_content = false;
    std::string content;
    int status = 0;
    std::string reason;
    std::string headers;
};

class FakeResourceRequested final
    : public ComObject<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    explicit FakeResourceRequested(std::string uri)
        : ComObject({IID_ICoreWebView2WebResourceRequestedEventArgs}),
          request(make<FakeRequest>(std::move(uri))) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        return hand_out(request, out);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
        response = r;
        return S_OK;
    }
    ComPtr<FakeRequest> request;
    ComPtr<ICoreWebView2WebResourceResponse> response;
};

class FakeProcessFailed final : public ComObject<Stub_ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit FakeProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : ComObject({IID_ICoreWebView2ProcessFailedEventArgs}), kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

class FakeDownloadStarting final : public ComObject<Stub_ICoreWebView2DownloadStartingEventArgs> {
  public:
    FakeDownloadStarting() : ComObject({IID_ICoreWebView2DownloadStartingEventArgs}) {}
    // No download operation to name a host: the shell logs "a page".
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
        cancel = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        handled = v;
        return S_OK;
    }
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
};

// One cookie as the shell built it.
class FakeCookie final : public ComObject<Stub_ICoreWebView2Cookie> {
  public:
    FakeCookie(std::string name, std::string value, std::string domain, std::string path)
        : ComObject({IID_ICoreWebView2Cookie}),
          name(std::move(name)),
          value(std::move(value)),
          domain(std::move(domain)),
          path(std::move(path)) {}
    HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL v) override {
        secure = v != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL v) override {
        http_only = v != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Expires(double v) override {
        expires = v;
        return S_OK;
    }
    std::string name, value, domain, path;
    bool secure = false;
    bool http_only = false;
    double expires = -1.0;  // the runtime's default: a session cookie
};

// The profile every view shares: its cookie store and the clearing of its data.
class FakeProfile final : public ComObject<Stub_ICoreWebView2Profile2> {
  public:
    FakeProfile() : ComObject({IID_ICoreWebView2Profile, IID_ICoreWebView2Profile2}) {}
    HRESULT STDMETHODCALLTYPE
    ClearBrowsingDataAll(ICoreWebView2ClearBrowsingDataCompletedHandler* handler) override {
        clearings.emplace_back(handler);
        return S_OK;
    }
    std::vector<ComPtr<ICoreWebView2ClearBrowsingDataCompletedHandler>> clearings;
};

class FakeCookieManager final : public ComObject<Stub_ICoreWebView2CookieManager> {
  public:
    FakeCookieManager() : ComObject({IID_ICoreWebView2CookieManager}) {}
    HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain,
                                           LPCWSTR path, ICoreWebView2Cookie** out) override {
        return hand_out(
            make<FakeCookie>(from_wide(name), from_wide(value), from_wide(domain), from_wide(path)),
            out);
    }
    HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override {
        if (fail_adding) return E_INVALIDARG;
        stored.emplace_back(static_cast<FakeCookie*>(cookie));
        return S_OK;
    }
    std::vector<ComPtr<FakeCookie>> stored;
    bool fail_adding = false;
};

class FakeEnvironment;

// One web view: what the shell asked of it, and its handlers, to raise events with.
class FakeView final : public ComObject<Stub_ICoreWebView2_13> {
  public:
    explicit FakeView(FakeEnvironment& environment);

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        return hand_out(settings, out);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = co_string(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        calls.push_back("navigate " + from_wide(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        calls.push_back("reload");
        return S_OK;
    }
    // Registered at once (the runtime answers later; the shell does not mind either way).
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
        scripts.push_back(from_wide(script));
        calls.push_back("add script");
        if (done) done->Invoke(S_OK, L"script-1");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) override {
        calls.push_back("execute " + from_wide(script));
        if (done) done->Invoke(S_OK, L"null");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        posted.push_back(from_wide(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
        filters.push_back(from_wide(uri) + " " + std::to_string(static_cast<int>(context)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** out) override;
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override;
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override {
        *out = co_string(title);
        return S_OK;
    }

#define KIVO_FAKE_EVENT(Event, Handler, field)                                             \
    HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) \
        override {                                                                         \
        field = handler;                                                                   \
        token->value = ++tokens;                                                           \
        return S_OK;                                                                       \
    }                                                                                      \
    ComPtr<Handler> field;
    KIVO_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, on_starting)
    KIVO_FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                    on_frame_starting)
    KIVO_FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, on_source)
    KIVO_FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, on_content)
    KIVO_FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, on_completed)
    KIVO_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, on_message)
    KIVO_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, on_new_window)
    KIVO_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                    on_resource)
    KIVO_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, on_failed)
    KIVO_FAKE_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, on_download)
    KIVO_FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, on_title)
    KIVO_FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, on_close)
#undef KIVO_FAKE_EVENT

    // What a page, the user or the runtime does. Each returns what the shell made of it.
    // A navigation asked for: false when the shell cancelled it.
    bool start(const std::string& uri, bool by_user = false);
    // The new document replaces the old one (SourceChanged, then ContentLoading).
    void commit(const std::string& uri, bool error_page = false);
    void complete(bool success = true);
    // start + commit + complete; false when cancelled.
    bool load(const std::string& uri);
    bool frame_start(const std::string& uri);
    // chrome.webview.postMessage(text) from the document at `source`; nullopt: not a string.
    void post_from_page(std::optional<std::string> text, const std::string& source);
    ComPtr<FakeNewWindowRequested> open_window(const std::string& uri, bool by_user);
    ComPtr<FakeResponse> request(const std::string& uri);
    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    ComPtr<FakeDownloadStarting> download();
    void set_title(const std::string& text);
    void close_from_page();

    FakeEnvironment& environment;
    ComPtr<FakeSettings> settings = make<FakeSettings>();
    std::string source;
    std::string title;
    std::vector<std::string> calls;  // navigations, reloads, scripts added and executed, in order
    std::vector<std::string> scripts;
    std::vector<std::string> posted;
    std::vector<std::string> filters;
    std::int64_t tokens = 0;
};

class FakeController final : public ComObject<Stub_ICoreWebView2Controller2> {
  public:
    // Like the runtime's, it draws in a child window of the parent.
    FakeController(HWND parent, ComPtr<FakeView> view)
        : ComObject({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}),
          parent(parent),
          view(std::move(view)),
          child(CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, parent,
                                nullptr, GetModuleHandleW(nullptr), nullptr)) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        return hand_out(view, out);
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        bounds = r;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
        *out = bounds;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        visible = v != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
        ++focused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        closed = true;
        closed_before_its_window = child != nullptr && IsWindow(child);
        if (closed_before_its_window) DestroyWindow(child);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        ++moved;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        background = c;
        return S_OK;
    }
    HWND parent;
    ComPtr<FakeView> view;
    RECT bounds{};
    bool visible = false;
    int focused = 0;
    int moved = 0;
    HWND child;
    bool closed = false;
    bool closed_before_its_window = false;
    std::optional<COREWEBVIEW2_COLOR> background;
};

class FakeEnvironment final : public ComObject<Stub_ICoreWebView2Environment> {
  public:
    FakeEnvironment() : ComObject({IID_ICoreWebView2Environment}) {}
    // Kept until the test answers them (complete_controllers), as the runtime answers later.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
        asked.push_back({parent, done});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override;

    // Answers every controller asked for so far; each gets a new view. Returns how many.
    std::size_t complete_controllers(HRESULT result = S_OK);
    // The controller made for `parent` last, or null.
    FakeController* controller_of(HWND parent) const;
    FakeView* view_of(HWND parent) const;

    struct Asked {
        HWND parent;
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    };
    std::vector<Asked> asked;
    std::vector<ComPtr<FakeController>> controllers;  // every one made, in order
    ComPtr<FakeCookieManager> cookies = make<FakeCookieManager>();
    ComPtr<FakeProfile> profile = make<FakeProfile>();
};

// Config::start_environment for the shell: each start makes a new environment, handed over
// when the test says so (or refused at once when `refuse` is set).
class FakeRuntime {
  public:
    platform::WebView2Shell::StartEnvironment starter();
    // Hands the environment of the latest start to the shell.
    void finish(bool ok = true);
    FakeEnvironment& environment() { return *environments.back().Get(); }

    int starts = 0;
    std::optional<platform::WebView2Failure> refuse;
    std::vector<ComPtr<FakeEnvironment>> environments;
    platform::WebView2EnvironmentReady ready;
};

}  // namespace kivo::webview2_double
