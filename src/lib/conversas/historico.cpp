// O histórico de todas as contas: a lista sai só das listagens das pastas; só os 400 mais novos
// são abertos, por até 8 threads.
#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "comum/escrita_json.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "lib/contas/contas.hpp"
#include "lib/conversas/interno.hpp"
#include "plataforma/threads.hpp"

namespace uvo::conversas {

namespace {

struct Achado {
    std::string conta;
    fs::path caminho;
    std::uint64_t alterada_ms = 0;
    std::uint64_t tamanho = 0;
};

bool extensao_exata_jsonl(const fs::path& p) {
    const std::string nome = p.filename().native();
    const std::size_t ponto = nome.rfind('.');
    if (ponto == std::string::npos || ponto == 0) return false;
    return std::string_view(nome).substr(ponto + 1) == "jsonl";
}

std::vector<Achado> coletar() {
    std::vector<Achado> achados;
    for (const auto& conta : contas::listar_contas()) {
        std::error_code ec;
        fs::directory_iterator projetos(contas::pasta_da_conta(conta) / "projects", ec);
        if (ec) continue;
        for (; projetos != fs::directory_iterator(); projetos.increment(ec)) {
            if (ec) break;
            const fs::path projeto = projetos->path();
            auto dados = plataforma::dados_do_arquivo(projeto);
            if (!dados || dados->tipo != plataforma::TipoDeArquivo::pasta) continue;
            std::error_code ec2;
            fs::directory_iterator arquivos(projeto, ec2);
            if (ec2) continue;
            for (; arquivos != fs::directory_iterator(); arquivos.increment(ec2)) {
                if (ec2) break;
                const fs::path p = arquivos->path();
                if (!extensao_exata_jsonl(p)) continue;
                // Hora e tamanho da própria entrada; entrada que nem isso dá é pulada.
                auto d = plataforma::dados_do_arquivo(p);
                if (!d) continue;
                achados.push_back({conta, p, d->alterado_ms, d->tamanho});
            }
        }
    }
    return achados;
}

}  // namespace

std::optional<ConversaDoHistorico> linha_do_historico(const std::string& conta, const fs::path& caminho,
                                                      std::uint64_t alterada_ms, std::uint64_t tamanho) {
    EspacoDosMetadados espaco;
    return linha_do_historico(conta, caminho, alterada_ms, tamanho, espaco);
}

std::optional<ConversaDoHistorico> linha_do_historico(const std::string& conta, const fs::path& caminho,
                                                      std::uint64_t alterada_ms, std::uint64_t tamanho,
                                                      EspacoDosMetadados& espaco) {
    auto m = ler_metadados_da_conversa(caminho, tamanho, espaco);
    if (!m) return std::nullopt;
    std::optional<std::string> ultimo = m->ultimo_pedido ? m->ultimo_pedido : m->pedido_encontrado;
    if (!ultimo) return std::nullopt;
    ConversaDoHistorico c;
    c.conta = conta;
    c.ultimo_pedido = std::move(*ultimo);
    if (m->titulo_proprio) c.titulo = *m->titulo_proprio;
    else if (m->titulo_ia) c.titulo = *m->titulo_ia;
    else if (m->resumo) c.titulo = *m->resumo;
    else if (m->pedido_encontrado) c.titulo = *m->pedido_encontrado;
    if (!caminho.has_filename()) return std::nullopt;
    const std::string nome = caminho_como_texto(caminho.filename());
    const std::size_t ponto = nome.rfind('.');
    c.sessao = ponto == std::string::npos || ponto == 0 ? nome : nome.substr(0, ponto);
    if (!m->pasta) return std::nullopt;
    c.pasta = *m->pasta;
    c.ramo = m->ramo.value_or("");
    c.alterada_ms = alterada_ms;
    c.tamanho = tamanho;
    c.transcript = caminho_como_texto(caminho);
    return c;
}

Historico historico() {
    try {
        std::vector<Achado> achados = coletar();
        std::stable_sort(achados.begin(), achados.end(),
                         [](const Achado& a, const Achado& b) { return a.alterada_ms > b.alterada_ms; });
        Historico h;
        if (achados.size() > kLimiteDoHistorico) {
            h.fora_do_limite = achados.size() - kLimiteDoHistorico;
            achados.resize(kLimiteDoHistorico);
        }
        // Até 8 threads, cada uma tomando o próximo transcript da lista até ela acabar (no
        // máximo 8 linhas montadas ao mesmo tempo). Uma thread por transcript, em grupos de 8
        // esperados um a um, custava mais em criar threads e em pedir e devolver memória ao
        // sistema do que em ler os arquivos; cada thread reaproveita as suas janelas e o seu
        // leitor de um transcript para o outro. As linhas ficam na ordem da lista.
        std::vector<std::optional<ConversaDoHistorico>> linhas(achados.size());
        std::atomic<std::size_t> proximo{0};
        auto trabalhar = [&] {
            EspacoDosMetadados espaco;
            for (std::size_t i; (i = proximo.fetch_add(1)) < achados.size();) {
                const Achado& a = achados[i];
                try {
                    linhas[i] = linha_do_historico(a.conta, a.caminho, a.alterada_ms, a.tamanho, espaco);
                } catch (...) {
                    linhas[i].reset();
                }
            }
        };
        {
            std::vector<plataforma::ThreadComDono> threads;
            const std::size_t quantas = std::min(kThreadsDoHistorico, achados.size());
            for (std::size_t k = 0; k < quantas; ++k) {
                auto t = plataforma::ThreadComDono::iniciar({}, 0, trabalhar);
                if (!t) break;  // as que nasceram (ou esta, sem nenhuma) fazem o resto
                threads.push_back(std::move(*t));
            }
            if (threads.empty()) trabalhar();
        }  // juntadas aqui
        for (auto& l : linhas)
            if (l) h.conversas.push_back(std::move(*l));
        (void)escrever_registro(fmt::format("histórico: {} conversas, {} fora do limite", h.conversas.size(), h.fora_do_limite));
        return h;
    } catch (...) {
        return Historico{};
    }
}

void to_json(JsonOrdenado& j, const ConversaDoHistorico& c) {
    j = {{"conta", c.conta},   {"sessao", c.sessao},          {"pasta", c.pasta},
         {"titulo", c.titulo}, {"ultimoPedido", c.ultimo_pedido}, {"ramo", c.ramo},
         {"alteradaMs", c.alterada_ms}, {"tamanho", c.tamanho}, {"transcript", c.transcript}};
}

JsonOrdenado para_json(const ConversaDoHistorico& c) { return c; }

JsonOrdenado para_json(const Historico& h) { return {{"conversas", h.conversas}, {"foraDoLimite", h.fora_do_limite}}; }

}  // namespace uvo::conversas
