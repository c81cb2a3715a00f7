// Peças do D-Bus (GDBus) usadas por mais de um arquivo da plataforma; não sai de src/plataforma.
#pragma once

#include <gio/gio.h>

#include "comum/erro.hpp"

#include <memory>
#include <string>

namespace uvo::plataforma::dbus {

// Consome o erro; "GDBus.Error:org.freedesktop.DBus.Error.AccessDenied: ..." fica só com a mensagem.
inline std::string texto_do_gerror(GError* erro) {
    if (!erro) return "erro desconhecido do D-Bus";
    if (g_dbus_error_is_remote_error(erro)) g_dbus_error_strip_remote_error(erro);
    std::string t = erro->message ? motivo_em_portugues(erro->message) : "erro desconhecido do D-Bus";
    g_error_free(erro);
    return t;
}

struct Desligar {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};

}  // namespace uvo::plataforma::dbus
