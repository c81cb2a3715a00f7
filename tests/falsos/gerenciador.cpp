// Falso gerenciador de arquivos num barramento D-Bus de teste: serve
// org.freedesktop.FileManager1.ShowItems e escreve na saída uma linha por chamada:
// "ShowItems <uri> <uri>… startup=<id>". Quando o nome é seu, escreve "pronto".
// Uso: falso-gerenciador <endereço do barramento>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

GMainLoop* laco = nullptr;

const char* xml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

void ao_chamar(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo, GVariant* params,
               GDBusMethodInvocation* inv, gpointer) {
    if (std::strcmp(metodo, "ShowItems") != 0) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "?");
        return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(as&s)", &uris, &startup);
    std::string linha = "ShowItems";
    const gchar* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) linha += std::string(" ") + uri;
    g_variant_iter_free(uris);
    linha += std::string(" startup=") + startup;
    std::printf("%s\n", linha.c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(inv, nullptr);
}

void ao_ganhar_nome(GDBusConnection*, const gchar*, gpointer) {
    std::printf("pronto\n");
    std::fflush(stdout);
}

void ao_perder_nome(GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(laco); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    GError* erro = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        argv[1],
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erro);
    if (!c) {
        std::fprintf(stderr, "%s\n", erro->message);
        return 1;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {ao_chamar, nullptr, nullptr, {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(c, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, ao_ganhar_nome,
                                 ao_perder_nome, nullptr, nullptr);
    laco = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(laco);
    return 0;
}
