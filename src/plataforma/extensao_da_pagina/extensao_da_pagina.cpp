// Módulo que o WebKit carrega no processo da página só no modo de diagnóstico que expõe o coletor
// de lixo: põe `gc()` no documento principal, como o `--expose-gc` de outros motores. A função faz
// uma coleta completa e síncrona; as molduras (artefatos) não a recebem.
#include <JavaScriptCore/JavaScript.h>
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

// Exportada pela libjavascriptcoregtk (a coleta completa, agora, para depuração).
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);

namespace {

JSValueRef coletar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    JSSynchronousGarbageCollectForDebugging(ctx);
    return JSValueMakeUndefined(ctx);
}

void ao_limpar_janela(WebKitScriptWorld* mundo, WebKitWebPage*, WebKitFrame* quadro, gpointer) {
    if (!webkit_frame_is_main_frame(quadro)) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef g = webkit_frame_get_javascript_context_for_script_world(quadro, mundo);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!g) return;
    JSStringRef nome = JSStringCreateWithUTF8CString("gc");
    JSObjectRef f = JSObjectMakeFunctionWithCallback(g, nome, &coletar);
    JSObjectSetProperty(g, JSContextGetGlobalObject(g), nome, f, kJSPropertyAttributeDontEnum, nullptr);
    JSStringRelease(nome);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                              const GVariant* dados) {
    // O programa só aponta o WebKit para este módulo com o pedido; sem ele, nada muda na página.
    const char* pedido = nullptr;
    if (dados && g_variant_is_of_type(const_cast<GVariant*>(dados), G_VARIANT_TYPE_STRING))
        pedido = g_variant_get_string(const_cast<GVariant*>(dados), nullptr);
    if (!pedido || std::strcmp(pedido, "expor-gc") != 0) return;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(&ao_limpar_janela), nullptr);
}
