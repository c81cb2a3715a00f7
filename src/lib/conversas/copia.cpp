// Cópia de uma conversa (o transcript e a pasta da sessão ao lado) para outra conta, sob o mesmo
// nome de pasta de projeto. A origem fica onde estava.
#include <algorithm>

#include <fmt/format.h>

#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/registro.hpp"
#include "comum/tempo.hpp"
#include "lib/contas/contas.hpp"
#include "lib/conversas/interno.hpp"

namespace uvo::conversas {

namespace {

using plataforma::TipoDeArquivo;

// A árvore inteira da pasta; a primeira falha volta (o que já foi copiado fica).
std::expected<void, std::string> copiar_pasta(const fs::path& origem, const fs::path& destino) {
    if (auto r = criar_pastas(destino); !r) return r;
    std::error_code ec;
    fs::directory_iterator it(origem, ec);
    if (ec) return std::unexpected(texto_do_erro(ec.value()));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(texto_do_erro(ec.value()));
        const fs::path entrada = it->path();
        const fs::path alvo = destino / entrada.filename();
        auto proprio = plataforma::dados_do_arquivo(entrada, false);
        if (!proprio) continue;  // entrada que não se lê fica de fora
        std::expected<void, std::string> r;
        switch (proprio->tipo) {
            case TipoDeArquivo::pasta:
                r = copiar_pasta(entrada, alvo);
                break;
            case TipoDeArquivo::comum:
                r = plataforma::copiar_arquivo(entrada, alvo);
                break;
            case TipoDeArquivo::link: {
                // Link para arquivo: o conteúdo, como a cópia de arquivo faz. Link para pasta (ou
                // quebrado): o próprio link, para não descer nele nem falhar a cópia inteira.
                auto destino_do_link = plataforma::dados_do_arquivo(entrada, true);
                if (destino_do_link && destino_do_link->tipo == TipoDeArquivo::comum)
                    r = plataforma::copiar_arquivo(entrada, alvo);
                else
                    r = plataforma::copiar_link(entrada, alvo);
                break;
            }
            case TipoDeArquivo::outro:
                // FIFOs, soquetes e dispositivos não são dados da conversa (e uma FIFO travaria).
                continue;
        }
        if (!r) return r;
    }
    return {};
}

std::expected<std::string, std::string> tarefa_copiar_conversa(std::string_view transcript, std::string_view conta) {
    auto canonico = conferir_transcript(transcript);
    if (!canonico) return std::unexpected(std::string(kForaDasContas));
    const auto contas_existentes = contas::listar_contas();
    if (std::find(contas_existentes.begin(), contas_existentes.end(), conta) == contas_existentes.end())
        return std::unexpected(fmt::format("a conta {} não existe", conta));
    const fs::path pasta_do_projeto = canonico->parent_path();
    const fs::path nome_do_projeto = pasta_do_projeto.filename();
    if (nome_do_projeto.empty()) return std::unexpected(std::string("transcript sem pasta de projeto"));

    auto falha = [&](std::string_view motivo) {
        return std::unexpected(fmt::format("não deu para levar a conversa para a conta {}: {}", conta, motivo));
    };
    const fs::path destino_pasta = contas::pasta_da_conta(conta) / "projects" / nome_do_projeto;
    if (auto r = criar_pastas(destino_pasta); !r) return falha(r.error());
    const fs::path nome = canonico->filename();
    if (nome.empty()) return falha("transcript sem nome");
    const fs::path destino = destino_pasta / nome;

    auto pasta_final = plataforma::caminho_final(destino_pasta);
    if (!pasta_final) return falha(pasta_final.error());
    auto origem_final = plataforma::caminho_final(*canonico);
    if (!origem_final) return falha(origem_final.error());
    // O mesmo arquivo (a conversa já mora nessa conta): nada a copiar.
    if (*pasta_final / nome != *origem_final) {
        // A cópia nova conta como conversa mexida agora.
        if (auto r = plataforma::copiar_arquivo(*canonico, destino, agora_ms()); !r) return falha(r.error());
        const fs::path sessao = pasta_do_projeto / canonico->stem();
        auto dados = plataforma::dados_do_arquivo(sessao);
        if (dados && dados->tipo == TipoDeArquivo::pasta) {
            if (auto r = copiar_pasta(sessao, destino_pasta / sessao.filename()); !r) return falha(r.error());
        }
    }
    (void)escrever_registro(fmt::format("conversa {} levada para a conta {}", canonico->string(), conta));
    return destino.string();
}

}  // namespace

std::expected<std::string, std::string> copiar_conversa(std::string_view transcript, std::string_view conta) {
    try {
        return tarefa_copiar_conversa(transcript, conta);
    } catch (const std::exception& e) {
        return std::unexpected(motivo_em_portugues(e.what()));
    }
}

}  // namespace uvo::conversas
