#include "webview2_double.hpp"

#include "platform/windows/wide_text.hpp"

namespace kivo::webview2_double {

// A function-local static, so every fake in the process adds to the same list for as long as the
// process runs.
std::vector<std::string>& unexpected_calls() {
    static std::vector<std::string> calls;
    return calls;
}

HRESULT unexpected_call(const char* method) {
    unexpected_calls().emplace_back(method);
    return E_NOTIMPL;
}

// A null wide string comes back as an empty string.
std::string from_wide(LPCWSTR text) {
    return text ? platform::narrow(text) : std::string();
}

std::wstring to_wide(const std::string& text) {
    return platform::widen(text);
}

// The string is allocated with CoTaskMemAlloc, as COM out strings are, so the receiver frees it
// with CoTaskMemFree. One extra wchar_t holds the terminator: "abc" takes 4 wchar_t, which is 8
// bytes.
LPWSTR co_string(const std::string& text) {
    const std::wstring wide = to_wide(text);
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    std::copy(wide.begin(), wide.end(), out);
    out[wide.size()] = L'\0';
    return out;
}

// The view keeps a reference to its environment, so the environment must outlive it.
FakeView::FakeView(FakeEnvironment& environment)
    : ComObject({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4,
                 IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8,
                 IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11,
                 IID_ICoreWebView2_12, IID_ICoreWebView2_13}),
      environment(environment) {}

// Both the cookie manager and the profile belong to the environment, so every view of that
// environment hands out the same objects.
HRESULT FakeView::get_CookieManager(ICoreWebView2CookieManager** out) {
    return hand_out(environment.cookies, out);
}

HRESULT FakeView::get_Profile(ICoreWebView2Profile** out) {
    return hand_out(environment.profile, out);
}

// Returns false only when the shell's NavigationStarting handler set cancel. With no handler
// registered, the navigation goes ahead.
bool FakeView::start(const std::string& uri, bool by_user) {
    auto args = make<FakeNavigationStarting>(uri, by_user);
    if (on_starting) on_starting->Invoke(this, args.Get());
    return !args->cancel;
}

// source is set before SourceChanged fires, so a handler that reads it sees the new uri.
void FakeView::commit(const std::string& uri, bool error_page) {
    source = uri;
    if (on_source) on_source->Invoke(this, make<FakeSourceChanged>().Get());
    if (on_content) on_content->Invoke(this, make<FakeContentLoading>(error_page).Get());
}

void FakeView::complete(bool success) {
    if (on_completed) on_completed->Invoke(this, make<FakeNavigationCompleted>(success).Get());
}

// Runs the runtime's order of start, commit and complete. A cancelled start stops there, and
// source stays as it was.
bool FakeView::load(const std::string& uri) {
    if (!start(uri)) return false;
    commit(uri);
    complete();
    return true;
}

// Frame navigations go to a handler of their own and are never marked as started by the user.
bool FakeView::frame_start(const std::string& uri) {
    auto args = make<FakeNavigationStarting>(uri, false);
    if (on_frame_starting) on_frame_starting->Invoke(this, args.Get());
    return !args->cancel;
}

void FakeView::post_from_page(std::optional<std::string> text, const std::string& from) {
    if (on_message) on_message->Invoke(this, make<FakeWebMessage>(from, std::move(text)).Get());
}

ComPtr<FakeNewWindowRequested> FakeView::open_window(const std::string& uri, bool by_user) {
    auto args = make<FakeNewWindowRequested>(uri, by_user);
    if (on_new_window) on_new_window->Invoke(this, args.Get());
    return args;
}

// Returns null unless a handler set a response. The cast relies on every response being a
// FakeResponse made by this environment.
ComPtr<FakeResponse> FakeView::request(const std::string& uri) {
    auto args = make<FakeResourceRequested>(uri);
    if (on_resource) on_resource->Invoke(this, args.Get());
    ComPtr<FakeResponse> response;
    if (args->response) response = static_cast<FakeResponse*>(args->response.Get());
    return response;
}

void FakeView::fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    if (on_failed) on_failed->Invoke(this, make<FakeProcessFailed>(kind).Get());
}

ComPtr<FakeDownloadStarting> FakeView::download() {
    auto args = make<FakeDownloadStarting>();
    if (on_download) on_download->Invoke(this, args.Get());
    return args;
}

// title is stored before the handler runs, so the handler can read the new text. The handler gets
// no args.
void FakeView::set_title(const std::string& text) {
    title = text;
    if (on_title) on_title->Invoke(this, nullptr);
}

void FakeView::close_from_page() {
    if (on_close) on_close->Invoke(this, nullptr);
}

// Copies the stream from its start in 4096-byte reads until a read fails or returns 0: 10000 bytes
// arrive as 4096, 4096, 1808 and then 0. has_content tells a null stream apart from an empty one.
HRESULT FakeEnvironment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                   LPCWSTR headers,
                                                   ICoreWebView2WebResourceResponse** out) {
    auto response = make<FakeResponse>();
    response->status = status;
    response->reason = from_wide(reason);
    response->headers = from_wide(headers);
    if (content) {
        response->has_content = true;
        LARGE_INTEGER start{};
        content->Seek(start, STREAM_SEEK_SET, nullptr);
        char buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
            response->content.append(buffer, got);
    }
    return hand_out(response, out);
}

// The pending requests are moved out first, so a handler that asks for another controller queues
// it for the next call. On failure each request is answered with null. Returns the number
// answered.
std::size_t FakeEnvironment::complete_controllers(HRESULT result) {
    auto asked_now = std::move(asked);
    asked.clear();
    for (auto& a : asked_now) {
        if (FAILED(result)) {
            a.done->Invoke(result, nullptr);
            continue;
        }
        auto controller = make<FakeController>(a.parent, make<FakeView>(*this));
        controllers.push_back(controller);
        a.done->Invoke(S_OK, controller.Get());
    }
    return asked_now.size();
}

// Searches from the newest controller, so when a parent has several, the latest one wins.
FakeController* FakeEnvironment::controller_of(HWND parent) const {
    for (auto it = controllers.rbegin(); it != controllers.rend(); ++it)
        if ((*it)->parent == parent) return it->Get();
    return nullptr;
}

FakeView* FakeEnvironment::view_of(HWND parent) const {
    FakeController* c = controller_of(parent);
    return c ? c->view.Get() : nullptr;
}

// A set refuse fails the start without making an environment. The lambda captures this, so the
// runtime must outlive the starter.
platform::WebView2Shell::StartEnvironment FakeRuntime::starter() {
    return [this](platform::WebView2EnvironmentReady answer)
               -> std::expected<void, platform::WebView2Failure> {
        ++starts;
        if (refuse) return std::unexpected(*refuse);
        environments.push_back(make<FakeEnvironment>());
        ready = std::move(answer);
        return {};
    };
}

// ready is cleared before the answer runs, so a second finish does nothing. A success answers with
// the newest environment.
void FakeRuntime::finish(bool ok) {
    auto answer = std::exchange(ready, nullptr);
    if (!answer) return;
    if (ok)
        answer(platform::WebView2EnvironmentRef(environments.back().Get()));
    else
        answer(std::unexpected(platform::WebView2Failure{
            platform::WebView2Problem::EnvironmentFailed, static_cast<long>(E_FAIL)}));
}

}  // namespace kivo::webview2_double
