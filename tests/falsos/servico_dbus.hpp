#pragma once
// O comum dos falsos serviços de D-Bus: conectar ao barramento de teste, servir uma interface num
// caminho, pegar o nome (escrevendo "pronto" quando ele é seu) e rodar o laço até perdê-lo.
#include <gio/gio.h>

#include <cstdio>

namespace uvo::falsos {

inline int servir_no_barramento(const char* endereco, const char* xml, const char* caminho, const char* nome,
                                GDBusInterfaceMethodCallFunc ao_chamar) {
    GError* erro = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        endereco,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &erro);
    if (!c) {
        std::fprintf(stderr, "%s\n", erro->message);
        return 1;
    }
    static GMainLoop* laco = g_main_loop_new(nullptr, FALSE);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static GDBusInterfaceVTable vtable{};
    vtable.method_call = ao_chamar;
    g_dbus_connection_register_object(c, caminho, info->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    g_bus_own_name_on_connection(
        c, nome, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("pronto\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(laco); }, nullptr, nullptr);
    g_main_loop_run(laco);
    return 0;
}

}  // namespace uvo::falsos
