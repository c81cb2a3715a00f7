// Falso gerenciador de arquivos num barramento D-Bus de teste: serve
// org.freedesktop.FileManager1.ShowItems e escreve na saída uma linha por chamada:
// "ShowItems <uri> <uri>… startup=<id>". Quando o nome é seu, escreve "pronto".
// Uso: falso-gerenciador <endereço do barramento>
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "servico_dbus.hpp"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    return uvo::falsos::servir_no_barramento(argv[1], xml, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", ao_chamar);
}
