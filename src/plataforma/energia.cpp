/*
 * Asks logind for a block-mode inhibitor over a private D-Bus connection and hands its descriptor
 * to the caller. The connection closes when the function returns, yet the inhibitor stays, because
 * logind ties it to the descriptor and not to the connection.
 */
#include "plataforma/energia.hpp"
#include "plataforma/dbus_interno.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <memory>

namespace uvo::plataforma {

namespace {

using dbus::texto_do_gerror;

}  // namespace

// The full `prazo` is given to the connection and then again to the call, so with the default of
// 10 s the two can take about 20 s together.
std::expected<Descritor, std::string> inibir_suspensao(std::string_view motivo, const std::string& endereco,
                                                       std::chrono::milliseconds prazo) {
    GError* erro = nullptr;
    std::string onde = endereco;
    if (onde.empty()) {
        gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &erro);
        if (!a) return std::unexpected(texto_do_gerror(erro));
        onde = a;
        g_free(a);
    }
    // Conexão própria (e não a compartilhada do barramento): não derruba o programa quando cai.
    auto conexao = dbus::conectar_com_prazo(onde, prazo);
    if (!conexao) return std::unexpected(conexao.error());
    GDBusConnection* c = conexao->get();

    // O D-Bus só leva UTF-8 válido e sem NUL.
    std::string razao(motivo.substr(0, motivo.find('\0')));
    if (!g_utf8_validate(razao.data(), static_cast<gssize>(razao.size()), nullptr)) {
        gchar* valido = g_utf8_make_valid(razao.data(), static_cast<gssize>(razao.size()));
        razao = valido;
        g_free(valido);
    }
    // The "(h)" reply carries only an index; the descriptor itself arrives separately in
    // `recebidos`.
    GUnixFDList* recebidos = nullptr;
    GVariant* resposta = g_dbus_connection_call_with_unix_fd_list_sync(
        c, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", "UVO", razao.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(prazo.count()), nullptr, &recebidos, nullptr, &erro);
    if (!resposta) return std::unexpected(texto_do_gerror(erro));
    gint32 indice = -1;
    g_variant_get(resposta, "(h)", &indice);
    g_variant_unref(resposta);
    if (!recebidos) return std::unexpected(std::string("o logind não devolveu o descritor do inibidor"));
    // g_unix_fd_list_get returns a duplicate, so releasing the list closes its own copy and leaves
    // `fd` open for the Descritor.
    int fd = g_unix_fd_list_get(recebidos, indice, &erro);
    g_object_unref(recebidos);
    if (fd < 0) return std::unexpected(texto_do_gerror(erro));
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Descritor(fd);
}

}  // namespace uvo::plataforma
