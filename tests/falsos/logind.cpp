// Falso logind num barramento D-Bus de teste: serve org.freedesktop.login1.Manager.Inhibit como o
// logind de verdade (devolve um descritor; o inibidor vale até o outro lado fechá-lo) e escreve na
// saída uma linha a cada mudança: "ativos={n} {motivo},{motivo}…" (os motivos na ordem do pedido).
// Uso: falso-logind <endereço do barramento> [--recusar]
//   --recusar: todo Inhibit responde org.freedesktop.DBus.Error.AccessDenied "Permission denied".
// Quando o nome é seu, escreve "pronto".
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "servico_dbus.hpp"

namespace {

struct Inibidor {
    int fd;
    std::string linha;  // "what who why mode"
    guint fonte;
};

bool recusar = false;
std::vector<Inibidor> ativos;

void contar() {
    std::string t = "ativos=" + std::to_string(ativos.size()) + " ";
    for (std::size_t i = 0; i < ativos.size(); ++i) t += (i ? "," : "") + ativos[i].linha;
    std::printf("%s\n", t.c_str());
    std::fflush(stdout);
}

gboolean ao_fechar(gint fd, GIOCondition, gpointer) {
    for (auto it = ativos.begin(); it != ativos.end(); ++it) {
        if (it->fd != fd) continue;
        ::close(fd);
        ativos.erase(it);
        break;
    }
    contar();
    return G_SOURCE_REMOVE;
}

const char* xml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

void ao_chamar(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* metodo, GVariant* params,
               GDBusMethodInvocation* inv, gpointer) {
    if (std::strcmp(metodo, "Inhibit") != 0) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "?");
        return;
    }
    if (recusar) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied", "Permission denied");
        return;
    }
    const gchar *what, *who, *why, *mode;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    int canos[2];
    if (::pipe2(canos, O_CLOEXEC) != 0) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "pipe");
        return;
    }
    GUnixFDList* lista = g_unix_fd_list_new();
    gint i = g_unix_fd_list_append(lista, canos[1], nullptr);
    ::close(canos[1]);
    Inibidor novo{canos[0], std::string(what) + " " + who + " " + why + " " + mode, 0};
    novo.fonte = g_unix_fd_add(canos[0], static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), ao_fechar, nullptr);
    ativos.push_back(novo);
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", i), lista);
    g_object_unref(lista);
    contar();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--recusar") == 0) recusar = true;
    return uvo::falsos::servir_no_barramento(argv[1], xml, "/org/freedesktop/login1", "org.freedesktop.login1", ao_chamar);
}
