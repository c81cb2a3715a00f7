// O arquivo agendamentos.json: onde fica, como se grava (inteiro, por troca) e como se lê de volta
// quando a página começa. Ler nunca falha para quem chama: o que não dá certo vai para o registro.
#include <cerrno>

#include <fmt/format.h>

#include "agenda/agenda.hpp"
#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/estado_lido.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "comum/texto.hpp"

namespace uvo::agenda {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> caminho_das_rotinas(const Ambiente& amb) {
    // Lida a cada uso: os testes e quem roda duas cópias trocam o arquivo sem reiniciar.
    if (auto v = amb.bytes("UVO_P3_AGENDA"); v && !v->empty()) return fs::path(*v);
    fs::path dados = pasta_de_dados(amb);
    // Sem XDG_DATA_HOME e sem pasta pessoal o caminho sairia relativo à pasta atual.
    if (dados.empty() || dados.is_relative())
        return std::unexpected(std::string("não deu para achar a pasta de dados do programa"));
    return dados / "agendamentos.json";
}

fs::path temporario_das_rotinas(const fs::path& caminho) {
    fs::path t = caminho;
    t.replace_extension("json.tmp");
    return t;
}

fs::path copia_das_rotinas(const fs::path& caminho) {
    fs::path c = caminho;
    c.replace_extension("ilegivel");
    return c;
}

std::expected<void, std::string> gravar_rotinas(const std::vector<Rotina>& rotinas, const Ambiente& amb) {
    auto caminho = caminho_das_rotinas(amb);
    if (!caminho) return std::unexpected(caminho.error());
    ArquivoDeRotinas a{agora_ms(), rotinas};
    if (auto r = criar_pastas(caminho->parent_path()); !r) return std::unexpected(r.error());
    // O que estava lá e não se leu sai do caminho antes da troca, nunca é coberto.
    if (auto r = preparar_gravacao(*caminho, copia_das_rotinas(*caminho)); !r) return r;
    return gravar_atomico(*caminho, texto_do_arquivo_de_rotinas(a), temporario_das_rotinas(*caminho));
}

namespace {

// Os bytes lidos que não se decodificam vão, iguais, para a cópia; a janela diz onde. Sem cópia, o
// arquivo fica protegido: a próxima gravação o põe de lado antes.
void copiar_o_que_nao_se_le(const fs::path& caminho, std::string_view bytes, const std::string& motivo) {
    const fs::path copia = copia_das_rotinas(caminho);
    if (auto r = gravar_atomico(copia, bytes); r) {
        avisar_estado({caminho_como_texto(caminho), motivo, caminho_como_texto(copia)});
    } else {
        proteger_estado(caminho, motivo);
        avisar_estado({caminho_como_texto(caminho), motivo, ""});
    }
}

// O que nem se abre (sem permissão, pasta, FIFO, link para um dispositivo, grande demais) sai do
// caminho como está, para a gravação seguinte não passar por cima.
template <typename Registrar>
void guardar_o_que_nao_se_le(const fs::path& caminho, const std::string& motivo, Registrar&& registrar) {
    auto lado = por_de_lado(caminho, copia_das_rotinas(caminho));
    if (lado) {
        registrar(fmt::format("{} posto de lado em {}", caminho_como_texto(caminho), caminho_como_texto(*lado)));
        avisar_estado({caminho_como_texto(caminho), motivo, caminho_como_texto(*lado)});
    } else {
        proteger_estado(caminho, motivo);
        avisar_estado({caminho_como_texto(caminho), motivo, ""});
    }
}

}  // namespace

std::optional<std::vector<Rotina>> rotinas_guardadas(bool principal, const Ambiente& amb) {
    if (!principal) {
        (void)escrever_registro(amb, kLinhaOutraJanela);
        return std::nullopt;
    }
    std::vector<Rotina> lista;
    auto registrar = [&](const std::string& m) { (void)escrever_registro(amb, "agenda: " + m); };
    auto caminho = caminho_das_rotinas(amb);
    if (!caminho) {
        registrar(caminho.error());
    } else if (auto bytes = ler_estado(*caminho, kTetoDasRotinas); !bytes) {
        // Arquivo (ou pasta) que não existe é só a primeira vez: lista vazia, sem queixa.
        if (!bytes.error().nao_existe) {
            registrar(fmt::format("não deu para ler {}: {}", caminho_como_texto(*caminho), bytes.error().texto));
            // Na janela o motivo do sistema vai em português (no registro fica o original).
            guardar_o_que_nao_se_le(*caminho, motivo_em_portugues(bytes.error().texto), registrar);
        }
    } else if (!utf8_valido(*bytes)) {
        // Abriu e foi lido: é um arquivo que não se decodifica, como o JSON que não se lê.
        const std::string motivo = motivo_em_portugues("stream did not contain valid UTF-8");
        registrar(fmt::format("{} não se lê ({}); cópia em {}", caminho_como_texto(*caminho), motivo,
                              caminho_como_texto(copia_das_rotinas(*caminho))));
        copiar_o_que_nao_se_le(*caminho, *bytes, motivo);
    } else if (auto lido = ler_arquivo_de_rotinas(*bytes); lido) {
        lista = std::move(lido->rotinas);
    } else {
        // A próxima gravação passa por cima do arquivo: o que não se leu fica guardado ao lado.
        const fs::path copia = copia_das_rotinas(*caminho);
        registrar(fmt::format("{} não se lê ({}); cópia em {}", caminho_como_texto(*caminho), lido.error(),
                              caminho_como_texto(copia)));
        copiar_o_que_nao_se_le(*caminho, *bytes, lido.error());
    }
    (void)escrever_registro(amb, fmt::format("agenda: {} rotinas", lista.size()));
    return lista;
}

}  // namespace uvo::agenda
