#include "plataforma/revelar.hpp"

#include <gio/gio.h>

#include "comum/erro.hpp"

#include <memory>

namespace uvo::plataforma {
namespace {

std::string texto_do_gerror(GError* erro) {
    std::string t = erro && erro->message ? motivo_em_portugues(erro->message) : "erro desconhecido";
    if (erro) g_error_free(erro);
    return t;
}

struct SoltarObjeto {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct SoltarTexto {
    void operator()(gchar* t) const { g_free(t); }
};
struct SoltarVariante {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

// O barramento de sessão (o compartilhado do processo) ou, com endereço, uma conexão só desta chamada.
std::unique_ptr<GDBusConnection, SoltarObjeto> conectar(const std::string& endereco) {
    if (endereco.empty()) return std::unique_ptr<GDBusConnection, SoltarObjeto>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return std::unique_ptr<GDBusConnection, SoltarObjeto>(g_dbus_connection_new_for_address_sync(
        endereco.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

}  // namespace

std::expected<void, std::string> revelar_arquivo(const std::filesystem::path& caminho, const std::string& endereco) {
    GError* erro = nullptr;
    std::unique_ptr<gchar, SoltarTexto> uri(g_filename_to_uri(std::filesystem::absolute(caminho).c_str(), nullptr, &erro));
    if (!uri) return std::unexpected(texto_do_gerror(erro));
    if (auto bus = conectar(endereco)) {
        const gchar* uris[] = {uri.get(), nullptr};
        // Tempo curto: quem chama está na thread do despachante.
        std::unique_ptr<GVariant, SoltarVariante> r(g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        if (!endereco.empty()) g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
        if (r) return {};
    }
    // Sem gerenciador no D-Bus: abre a pasta. Sem DO_NOT_REAP o GLib usa um filho intermediário,
    // então nada fica como zumbi e não há o que esperar.
    std::string pasta = std::filesystem::absolute(caminho).parent_path().string();
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), pasta.data(), nullptr};
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &erro))
        return std::unexpected(texto_do_gerror(erro));
    return {};
}

}  // namespace uvo::plataforma
