#include "plataforma/revelar.hpp"

#include <gio/gio.h>

namespace uvo::plataforma {
namespace {

std::string texto_do_gerror(GError* erro) {
    std::string t = erro && erro->message ? erro->message : "erro desconhecido";
    if (erro) g_error_free(erro);
    return t;
}

}  // namespace

std::expected<void, std::string> revelar_arquivo(const std::filesystem::path& caminho) {
    GError* erro = nullptr;
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(caminho).c_str(), nullptr, &erro);
    if (!uri) return std::unexpected(texto_do_gerror(erro));
    bool mostrado = false;
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        const gchar* uris[] = {uri, nullptr};
        // Tempo curto: quem chama está na thread do despachante.
        GVariant* r = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (r) {
            mostrado = true;
            g_variant_unref(r);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (mostrado) return {};
    // Sem gerenciador no D-Bus: abre a pasta. Sem DO_NOT_REAP o GLib usa um filho intermediário,
    // então nada fica como zumbi e não há o que esperar.
    std::string pasta = std::filesystem::absolute(caminho).parent_path().string();
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), pasta.data(), nullptr};
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &erro))
        return std::unexpected(texto_do_gerror(erro));
    return {};
}

}  // namespace uvo::plataforma
