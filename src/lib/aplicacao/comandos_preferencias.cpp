#include "lib/aplicacao/comandos_preferencias.hpp"

#include <mutex>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"
#include "lib/aplicacao/argumentos.hpp"
#include "lib/aplicacao/encerramento.hpp"

namespace uvo::aplicacao {

namespace fs = std::filesystem;

namespace {

// O que vale para o processo inteiro: a primeira leitura (com o aviso, dado uma vez só) e se o
// arquivo ilegível ficou no lugar.
struct Estado {
    std::mutex trava;
    bool lido = false;
    bool aviso_dado = false;
    bool bloqueado = false;
};
Estado& estado() {
    static Estado e;
    return e;
}

// Um objeto só de textos; senão o porquê.
std::optional<std::string> conferir_valores(const Json& v) {
    if (!v.is_object()) return "não é um objeto JSON";
    for (const auto& [chave, valor] : v.items())
        if (!valor.is_string()) return "o valor de " + chave + " não é um texto";
    return std::nullopt;
}

// Um nome ao lado que ainda não existe: preferencias.json.ilegivel, depois com o horário.
fs::path nome_a_parte(const fs::path& caminho) {
    fs::path p = caminho;
    p += ".ilegivel";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) return p;
    p += "-" + std::to_string(agora_ms());
    return p;
}

}  // namespace

fs::path caminho_das_preferencias() { return pasta_de_dados() / "preferencias.json"; }

PreferenciasLidas ler_preferencias(const fs::path& caminho) {
    PreferenciasLidas r;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(caminho, ec))) return r;
    r.existia = true;
    std::string porque;
    if (auto texto = ler_arquivo(caminho); !texto) {
        porque = texto.error();
    } else if (!utf8_valido(*texto)) {
        porque = "o texto não é UTF-8";
    } else if (auto v = ler_json(*texto); !v) {
        porque = v.error();
    } else if (auto ruim = conferir_valores(*v)) {
        porque = *ruim;
    } else {
        r.valores = std::move(*v);
        return r;
    }
    // Ilegível: o arquivo vai para o lado como está (renomear não lê nem muda um byte), e a página
    // começa com o que ainda tiver; quando nem isso dá, ele fica no lugar e nada o sobrescreve.
    const fs::path aparte = nome_a_parte(caminho);
    fs::rename(caminho, aparte, ec);
    if (ec) {
        r.bloqueado = true;
        r.aviso = "As preferências em " + caminho.string() + " não puderam ser lidas (" + porque +
                  ") nem postas à parte (" + texto_do_erro(ec.value()) +
                  "): o UVO segue com as do navegador e não grava por cima do arquivo.";
    } else {
        r.aviso = "As preferências em " + caminho.string() + " não puderam ser lidas (" + porque +
                  "). O arquivo foi guardado como estava em " + aparte.string() +
                  " e o UVO segue com as do navegador.";
    }
    (void)escrever_registro("preferências: " + *r.aviso);
    return r;
}

std::expected<void, std::string> gravar_preferencias(const fs::path& caminho, const Json& valores) {
    if (auto ruim = conferir_valores(valores)) return std::unexpected("as preferências recusadas: " + *ruim);
    if (auto r = criar_pastas(caminho.parent_path()); !r) return r;
    return gravar_atomico(caminho, escrever_bonito(valores) + "\n");
}

Resultado cmd_preferencias(Aplicacao&, const plataforma::Chamada&) {
    auto& e = estado();
    std::lock_guard g(e.trava);
    auto lidas = ler_preferencias(caminho_das_preferencias());
    // Depois que o ilegível saiu do lugar, as leituras seguintes já acham o arquivo novo (ou nada).
    if (!e.lido || lidas.bloqueado) e.bloqueado = lidas.bloqueado;
    e.lido = true;
    JsonOrdenado r = JsonOrdenado::object();
    r["valores"] = JsonOrdenado::parse(escrever_compacto(lidas.valores));
    r["existia"] = lidas.existia;
    if (lidas.aviso && !e.aviso_dado) {
        r["aviso"] = *lidas.aviso;
        e.aviso_dado = true;
    } else {
        r["aviso"] = nullptr;
    }
    return valor(r);
}

Resultado cmd_guardar_preferencias(Aplicacao&, const plataforma::Chamada& c) {
    Argumentos a(c);
    auto valores = a.json("valores");
    if (!valores) return std::unexpected(valores.error());
    if (auto ruim = conferir_valores(*valores)) return std::unexpected(a.invalido("valores", *ruim));
    auto& e = estado();
    std::lock_guard g(e.trava);
    if (e.bloqueado)
        return std::unexpected("as preferências não foram gravadas: o arquivo " + caminho_das_preferencias().string() +
                               " não pôde ser lido e fica como está");
    if (!janela_principal()) return nulo();
    if (auto r = gravar_preferencias(caminho_das_preferencias(), *valores); !r) return std::unexpected(r.error());
    return nulo();
}

}  // namespace uvo::aplicacao
