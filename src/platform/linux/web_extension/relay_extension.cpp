// The program's web-process extension: gives each bridge page a direct line to the program
// (relay_line.hpp), runs what comes down it in the page's bridge world, and defines there the
// function through which the relay sends its events back up. WebKit loads it into every web
// process of the program's context; a page the program does not answer as a bridge page (the
// program's own pages, sign-in pages) gets nothing, and the page's own scripts never see the
// function: it lives only in the bridge world, which only the program's scripts use.
// It also hands the program's events to its own pages (page_events.hpp).
#include <gio/gunixfdlist.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/linux/page_events.hpp"
#include "platform/linux/relay_line.hpp"
#include "platform/page_api.hpp"
#include "platform/product.hpp"

namespace {

using kivo::platform::RelayLine;
using kivo::platform::RelayRecord;

WebKitWebExtension* extension = nullptr;
WebKitScriptWorld* bridge_world = nullptr;

// The bridge world of a page's current document, with what direct calls need there, made once
// per document: the relay object is frozen, so its methods can be looked up once.
class DocumentWorld {
  public:
    explicit DocumentWorld(JSCContext* context) : context_(context) {}
    DocumentWorld(const DocumentWorld&) = delete;
    DocumentWorld& operator=(const DocumentWorld&) = delete;
    ~DocumentWorld() {
        for (auto& [name, fn] : methods_) g_object_unref(fn);
        if (apply_) g_object_unref(apply_);
        if (bind_) g_object_unref(bind_);
        g_object_unref(context_);
    }

    JSCContext* context() const { return context_; }

    // object.method(...JSON.parse(args), bytes): one call into the engine, no lookups from here.
    void call(const RelayRecord& call) {
        JSCValue* fn = method(call.object, call.method);
        if (!fn) return;
        if (!apply_)
            apply_ = evaluate_function(
                "(function (f, a, b) { var l = JSON.parse(a); if (b !== undefined) l.push(b); "
                "f.apply(undefined, l); })");
        if (!apply_) return;
        JSCValue* args = jsc_value_new_string(context_, call.text.c_str());
        JSCValue* bytes = nullptr;
        if (call.bytes) {
            bytes = jsc_value_new_typed_array(context_, JSC_TYPED_ARRAY_UINT8, call.bytes->size());
            gsize size = 0;
            if (void* data = jsc_value_typed_array_get_data(bytes, &size); data && size)
                std::memcpy(data, call.bytes->data(), size);
        }
        JSCValue* params[] = {fn, args, bytes ? bytes : jsc_value_new_undefined(context_)};
        JSCValue* result = jsc_value_function_callv(apply_, 3, params);
        if (result) g_object_unref(result);
        g_object_unref(params[2]);
        g_object_unref(args);
        drop_exception();
    }

  private:
    // An exception thrown by relayed code stops that one call only.
    void drop_exception() {
        if (jsc_context_get_exception(context_)) jsc_context_clear_exception(context_);
    }

    JSCValue* evaluate_function(const char* source) {
        JSCValue* fn = jsc_context_evaluate(context_, source, -1);
        drop_exception();
        if (fn && jsc_value_is_function(fn)) return fn;
        if (fn) g_object_unref(fn);
        return nullptr;
    }

    // The method bound to its object; nothing (and nothing kept) before the object exists.
    JSCValue* method(const std::string& object, const std::string& name) {
        const std::string key = object + '.' + name;
        if (auto it = methods_.find(key); it != methods_.end()) return it->second;
        if (!bind_)
            bind_ = evaluate_function(
                "(function (o, m) { var t = globalThis[o]; "
                "return t && typeof t[m] === 'function' ? t[m].bind(t) : null; })");
        if (!bind_) return nullptr;
        JSCValue* o = jsc_value_new_string(context_, object.c_str());
        JSCValue* m = jsc_value_new_string(context_, name.c_str());
        JSCValue* params[] = {o, m};
        JSCValue* fn = jsc_value_function_callv(bind_, 2, params);
        g_object_unref(o);
        g_object_unref(m);
        drop_exception();
        if (!fn || !jsc_value_is_function(fn)) {
            if (fn) g_object_unref(fn);
            return nullptr;
        }
        methods_.emplace(key, fn);
        return fn;
    }

    JSCContext* context_;
    JSCValue* bind_ = nullptr;
    JSCValue* apply_ = nullptr;
    std::map<std::string, JSCValue*> methods_;
};

// A page of this process: its line once the program gave it one (bridge pages only), and its
// document's bridge world once the relay's world exists there (bridge pages only too).
struct Page {
    std::shared_ptr<RelayLine> line;
    std::unique_ptr<DocumentWorld> world;
    // The main world of the current top document (ours), where the program's pages have their
    // page API.
    JSCContext* main_world = nullptr;

    Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() {
        if (line) line->close();
        if (main_world) g_object_unref(main_world);
    }
    void set_main_world(JSCContext* context) {
        if (main_world) g_object_unref(main_world);
        main_world = context;
    }
};
// By page identifier; the main thread's only.
std::map<guint64, std::unique_ptr<Page>> pages;

Page* page_of(guint64 id) {
    auto it = pages.find(id);
    return it == pages.end() ? nullptr : it->second.get();
}

void on_record(guint64 page_id, std::string_view payload) {
    auto record = kivo::platform::decode_relay_record(payload);
    Page* page = page_of(page_id);
    // Before the relay's world exists in a document there is nobody to run anything.
    if (!record || !page || !page->world) return;
    if (record->type == RelayRecord::Type::Call) page->world->call(*record);
}

// The hook: one page message as text. False when the line is gone (the relay then uses the page
// API).
gboolean on_hook(const char* text, gpointer data) {
    Page* page = page_of(*static_cast<guint64*>(data));
    if (!page || !page->line || !text) return FALSE;
    std::string record(1, static_cast<char>(RelayRecord::Type::Event));
    record += text;
    return page->line->send(record) ? TRUE : FALSE;
}

void define_hook(JSCContext* context, guint64 page_id) {
    JSCValue* hook = jsc_value_new_function(
        context, kivo::platform::RELAY_LINE_HOOK, G_CALLBACK(on_hook), new guint64(page_id),
        [](gpointer d) { delete static_cast<guint64*>(d); }, G_TYPE_BOOLEAN, 1, G_TYPE_STRING);
    jsc_context_set_value(context, kivo::platform::RELAY_LINE_HOOK, hook);
    g_object_unref(hook);
}

// A new document's bridge world, before any script runs in it: only bridge windows' pages have
// one (the program puts the relay there). It gets the hook once the page has its line.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* web_page, WebKitFrame* frame,
                              gpointer) {
    Page* page = page_of(webkit_web_page_get_id(web_page));
    if (!page || !webkit_frame_is_main_frame(frame)) return;
    page->world =
        std::make_unique<DocumentWorld>(webkit_frame_get_js_context_for_script_world(frame, world));
    if (page->line) define_hook(page->world->context(), webkit_web_page_get_id(web_page));
}

void on_attach_reply(GObject* source, GAsyncResult* result, gpointer data) {
    const guint64 id = GPOINTER_TO_SIZE(data);
    // Any page but a bridge page gets an error instead: nothing to do.
    WebKitUserMessage* reply =
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    if (!reply) return;
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    int fd = -1;
    if (std::strcmp(webkit_user_message_get_name(reply), kivo::platform::RELAY_LINE_ATTACH) == 0 &&
        fds && g_unix_fd_list_get_length(fds) == 1)
        fd = g_unix_fd_list_get(fds, 0, nullptr);
    g_object_unref(reply);
    Page* page = page_of(id);
    if (fd < 0 || !page) {
        if (fd >= 0) close(fd);
        return;
    }
    page->line = RelayLine::open(
        fd, [id](std::string_view payload) { on_record(id, payload); },
        [id] {
            if (Page* p = page_of(id)) p->line.reset();
        });
    // A document whose relay already ran keeps the page API; the next one gets the hook.
    if (page->world) define_hook(page->world->context(), id);
}

bool is_program_page(WebKitWebPage* web_page) {
    const char* uri = webkit_web_page_get_uri(web_page);
    const std::string prefix = std::string(kivo::ASSET_ORIGIN) + '/';
    return uri && std::string_view(uri).starts_with(prefix);
}

// kivo.__emit(name, payload) in the main world of the page's top document: what the program's
// event script would run, called directly. Only the program's own pages: the main world of any
// other page belongs to its site, which may define a `kivo` of its own.
void deliver_event(WebKitWebPage* web_page, const char* name, const char* payload) {
    Page* page = page_of(webkit_web_page_get_id(web_page));
    if (!page || !page->main_world || !is_program_page(web_page)) return;
    JSCContext* context = page->main_world;
    JSCValue* api = jsc_context_get_value(context, "kivo");
    JSCValue* emit =
        jsc_value_is_object(api) ? jsc_value_object_get_property(api, "__emit") : nullptr;
    if (emit && jsc_value_is_function(emit)) {
        JSCValue* value = jsc_value_new_from_json(context, payload);
        if (value) {
            JSCValue* result = jsc_value_function_call(emit, G_TYPE_STRING, name, JSC_TYPE_VALUE,
                                                       value, G_TYPE_NONE);
            if (result) g_object_unref(result);
            g_object_unref(value);
        }
    }
    if (jsc_context_get_exception(context)) jsc_context_clear_exception(context);
    if (emit) g_object_unref(emit);
    g_object_unref(api);
}

void on_main_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* web_page, WebKitFrame* frame,
                                   gpointer) {
    Page* page = page_of(webkit_web_page_get_id(web_page));
    if (!page || !webkit_frame_is_main_frame(frame)) return;
    page->set_main_world(webkit_frame_get_js_context(frame));
}

gboolean on_page_user_message(WebKitWebPage* web_page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kivo::platform::PAGE_EVENT_MESSAGE) != 0)
        return FALSE;
    // Sent without a reply wanted: nothing to answer.
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
        const char* name = nullptr;
        const char* payload = nullptr;
        g_variant_get(parameters, "(&s&s)", &name, &payload);
        deliver_event(web_page, name, payload);
    }
    return TRUE;
}

void on_page_gone(gpointer data, GObject*) {
    pages.erase(GPOINTER_TO_SIZE(data));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* web_page, gpointer) {
    const guint64 id = webkit_web_page_get_id(web_page);
    pages[id] = std::make_unique<Page>();
    g_object_weak_ref(G_OBJECT(web_page), on_page_gone, GSIZE_TO_POINTER(id));
    g_signal_connect(web_page, "user-message-received", G_CALLBACK(on_page_user_message), nullptr);
    webkit_web_page_send_message_to_view(
        web_page, webkit_user_message_new(kivo::platform::RELAY_LINE_HELLO, nullptr), nullptr,
        on_attach_reply, GSIZE_TO_POINTER(id));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* ext) {
    extension = ext;
    std::string world(kivo::BRIDGE_WORLD);
    bridge_world = webkit_script_world_new_with_name(world.c_str());
    g_signal_connect(bridge_world, "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_main_window_object_cleared), nullptr);
    g_signal_connect(ext, "page-created", G_CALLBACK(on_page_created), nullptr);
}
