// Peças do D-Bus (GDBus) usadas por mais de um arquivo da plataforma; não sai de src/plataforma.
#pragma once

#include <gio/gio.h>

#include "comum/erro.hpp"

#include <chrono>
#include <expected>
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

using Conexao = std::unique_ptr<GDBusConnection, Desligar>;

// Uma conexão própria ao barramento de `endereco` (autenticada, com o Hello respondido), ou o erro;
// um barramento que não responde no prazo dá "o D-Bus em {endereco} não respondeu em {n} ms".
std::expected<Conexao, std::string> conectar_com_prazo(const std::string& endereco, std::chrono::milliseconds prazo);

}  // namespace uvo::plataforma::dbus
