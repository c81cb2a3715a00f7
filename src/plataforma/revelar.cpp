#include "plataforma/revelar.hpp"
#include "plataforma/dbus_interno.hpp"

#include <gio/gio.h>

#include "comum/erro.hpp"
#include "plataforma/barramento.hpp"
#include "plataforma/processo.hpp"

#include <memory>
#include <vector>

namespace uvo::plataforma {
namespace {

using dbus::texto_do_gerror;

struct SoltarTexto {
    void operator()(gchar* t) const { g_free(t); }
};
struct SoltarVariante {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};

}  // namespace

std::expected<void, std::string> revelar_arquivo(const std::filesystem::path& caminho, const std::string& endereco) {
    GError* erro = nullptr;
    std::unique_ptr<gchar, SoltarTexto> uri(g_filename_to_uri(std::filesystem::absolute(caminho).c_str(), nullptr, &erro));
    if (!uri) return std::unexpected(texto_do_gerror(erro));
    // Sem o "autolaunch" da GLib: sem barramento da sessão, vai direto ao xdg-open. Prazos curtos: a
    // pessoa espera o gerenciador aparecer.
    auto onde = endereco.empty() ? endereco_da_sessao() : std::expected<std::string, std::string>(endereco);
    if (auto bus = onde ? dbus::conectar_com_prazo(*onde, std::chrono::milliseconds(2000))
                        : std::expected<dbus::Conexao, std::string>(std::unexpected(onde.error()))) {
        const gchar* uris[] = {uri.get(), nullptr};
        std::unique_ptr<GVariant, SoltarVariante> r(g_dbus_connection_call_sync(
            bus->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        if (r) return {};
    }
    // Sem gerenciador no D-Bus: abre a pasta. Sem DO_NOT_REAP o GLib usa um filho intermediário,
    // então nada fica como zumbi e não há o que esperar.
    std::string pasta = std::filesystem::absolute(caminho).parent_path().string();
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), pasta.data(), nullptr};
    // O ambiente de um filho (o barramento da sessão como o programa o recebeu).
    auto ambiente = AmbienteDoFilho::do_processo().entradas();
    std::vector<gchar*> envp;
    for (auto& e : ambiente) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (!g_spawn_async(nullptr, argv, envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &erro))
        return std::unexpected(texto_do_gerror(erro));
    return {};
}

}  // namespace uvo::plataforma
