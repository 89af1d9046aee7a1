// The module WebKit loads into the window's web process. The window registers no script-message
// handler: this module alone gives a page the bridge (window.webkit.messageHandlers.ostrelle), and
// only the program's own page in the main frame. Each call goes to the window with the address of
// the frame it came from, as WebKit knows it, for the window to judge; each event reaches the main
// frame only while it shows the program's own page.
#include <webkit2/webkit-web-extension.h>

#include <string>

#include "app/shell/pages.h"

namespace ostrelle::shell {
namespace {

// GVariant strings are UTF-8; a page's text may not be.
std::string validUTF8(const char* s) {
    if (!s) return "";
    if (g_utf8_validate(s, -1, nullptr)) return s;
    char* valid = g_utf8_make_valid(s, -1);
    std::string out = valid;
    g_free(valid);
    return out;
}

void watch(GObject* object, gpointer* slot) {
    *slot = object;
    g_object_add_weak_pointer(object, slot);
}

void unwatch(gpointer* slot) {
    if (*slot) g_object_remove_weak_pointer(G_OBJECT(*slot), slot);
    *slot = nullptr;
}

// The page's main frame, for the events.
struct PageState {
    gpointer mainFrame = nullptr;  // WebKitFrame, weak
};

void dropPageState(gpointer p) {
    auto* s = static_cast<PageState*>(p);
    unwatch(&s->mainFrame);
    delete s;
}

PageState* stateOf(WebKitWebPage* page) {
    return static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "ostrelle-page"));
}

// One frame's postMessage: it speaks for the frame it was made in, never for one the page names.
struct Caller {
    gpointer page = nullptr;   // WebKitWebPage, weak
    gpointer frame = nullptr;  // WebKitFrame, weak
};

void dropCaller(gpointer p) {
    auto* c = static_cast<Caller*>(p);
    unwatch(&c->page);
    unwatch(&c->frame);
    delete c;
}

struct Pending {
    JSCValue* resolve = nullptr;
    JSCValue* reject = nullptr;
};

void takeSettlers(JSCValue* resolve, JSCValue* reject, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    p->resolve = JSC_VALUE(g_object_ref(resolve));
    p->reject = JSC_VALUE(g_object_ref(reject));
}

void settle(JSCValue* fn, JSCValue* arg) {
    JSCValue* r = jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE);
    if (r) g_object_unref(r);
}

void rejectWith(Pending* p, const char* text) {
    JSCContext* ctx = jsc_value_get_context(p->reject);
    JSCValue* ctor = jsc_context_get_value(ctx, "Error");
    JSCValue* message = jsc_value_new_string(ctx, text);
    JSCValue* error = jsc_value_constructor_call(ctor, JSC_TYPE_VALUE, message, G_TYPE_NONE);
    settle(p->reject, error ? error : message);
    if (error) g_object_unref(error);
    g_object_unref(message);
    g_object_unref(ctor);
}

void finish(Pending* p) {
    g_object_unref(p->resolve);
    g_object_unref(p->reject);
    delete p;
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    GVariant* params = reply ? webkit_user_message_get_parameters(reply) : nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
        JSCValue* text = jsc_value_new_string(jsc_value_get_context(p->resolve), g_variant_get_string(params, nullptr));
        settle(p->resolve, text);
        g_object_unref(text);
    } else {
        rejectWith(p, "Ostrelle's window did not answer");
    }
    if (reply) g_object_unref(reply);
    finish(p);
}

// postMessage(text) sends the call with its frame's address and resolves with the reply text.
JSCValue* postMessage(JSCValue* text, gpointer data) {
    auto* c = static_cast<Caller*>(data);
    JSCContext* ctx = jsc_value_get_context(text);
    auto* p = new Pending;
    JSCValue* promise = jsc_value_new_promise(ctx, takeSettlers, p);
    if (!c->page || !c->frame) {
        rejectWith(p, "the page is gone");
        finish(p);
        return promise;
    }
    auto* frame = WEBKIT_FRAME(c->frame);
    char* raw = jsc_value_to_string(text);
    std::string call = validUTF8(raw), uri = validUTF8(webkit_frame_get_uri(frame));
    g_free(raw);
    GVariant* params = g_variant_new("(sbs)", uri.c_str(), webkit_frame_is_main_frame(frame), call.c_str());
    WebKitUserMessage* message = webkit_user_message_new(std::string(CallMessageName).c_str(), params);
    webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(c->page), message, nullptr, onReply, p);
    return promise;
}

void defineBridge(JSCContext* ctx, WebKitWebPage* page, WebKitFrame* frame) {
    auto* c = new Caller;
    watch(G_OBJECT(page), &c->page);
    watch(G_OBJECT(frame), &c->frame);
    JSCValue* post = jsc_value_new_function(ctx, "postMessage", G_CALLBACK(postMessage), c, dropCaller, JSC_TYPE_VALUE,
                                            1, JSC_TYPE_VALUE);
    JSCValue* handler = jsc_value_new_object(ctx, nullptr, nullptr);
    jsc_value_object_set_property(handler, "postMessage", post);
    JSCValue* handlers = jsc_value_new_object(ctx, nullptr, nullptr);
    jsc_value_object_set_property(handlers, "ostrelle", handler);
    JSCValue* webkit = jsc_value_new_object(ctx, nullptr, nullptr);
    jsc_value_object_set_property(webkit, "messageHandlers", handlers);
    jsc_context_set_value(ctx, "webkit", webkit);
    g_object_unref(webkit);
    g_object_unref(handlers);
    g_object_unref(handler);
    g_object_unref(post);
}

// A frame's script starts afresh: its document is new.
void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    const bool main = webkit_frame_is_main_frame(frame);
    if (main) {
        if (PageState* s = stateOf(page); s && s->mainFrame != frame) {
            unwatch(&s->mainFrame);
            watch(G_OBJECT(frame), &s->mainFrame);
        }
    }
    const char* uri = webkit_frame_get_uri(frame);
    if (!MayUseBridge({uri ? uri : "", main})) return;
    JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
    defineBridge(ctx, page, frame);
    g_object_unref(ctx);
}

gboolean onPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (webkit_user_message_get_name(message) != EventMessageName) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    PageState* s = stateOf(page);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING) || !s || !s->mainFrame) return TRUE;
    auto* frame = WEBKIT_FRAME(s->mainFrame);
    const char* uri = webkit_frame_get_uri(frame);
    if (!MayUseBridge({uri ? uri : "", webkit_frame_is_main_frame(frame) != FALSE})) return TRUE;
    JSCContext* ctx = webkit_frame_get_js_context(frame);
    JSCValue* r = jsc_context_evaluate(ctx, g_variant_get_string(params, nullptr), -1);
    if (r) g_object_unref(r);
    jsc_context_clear_exception(ctx);
    g_object_unref(ctx);
    return TRUE;
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_object_set_data_full(G_OBJECT(page), "ostrelle-page", new PageState, dropPageState);
    g_signal_connect(page, "user-message-received", G_CALLBACK(onPageMessage), nullptr);
}

}  // namespace
}  // namespace ostrelle::shell

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    using namespace ostrelle::shell;
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(onWindowObjectCleared),
                     nullptr);
}
