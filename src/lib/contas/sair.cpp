// Saída de uma conta: `claude auth logout` com a pasta da conta, julgado pelo código de saída e
// por o .credentials.json ter sumido.
#include <fmt/format.h>

#include <algorithm>

#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/contas/contas.hpp"
#include "lib/contas/interno.hpp"

namespace uvo::contas {

namespace fs = std::filesystem;

namespace interno {

std::expected<plataforma::Comando, std::string> comando_do_claude(const fs::path& claude, std::string_view conta,
                                                                  bool sonda) {
    // O claude reescreve o .claude.json da conta: o que não se lê fica copiado antes.
    if (auto r = resguardar_estado_do_claude(conta); !r) return std::unexpected(r.error());
    plataforma::Comando c;
    c.programa = claude;
    auto ambiente = plataforma::AmbienteDoFilho::do_processo();
    ambiente.remover_se([&](std::string_view nome) { return variavel_filtrada(nome, sonda); });
    if (auto dir = config_dir_da_conta(std::string(conta))) ambiente.definir("CLAUDE_CONFIG_DIR", dir->string());
    c.ambiente = std::move(ambiente);
    // A pasta de trabalho privada é criada (0700, dona conferida) se ainda não existe.
    auto trabalho = pasta_de_trabalho();
    if (!trabalho) return std::unexpected(fmt::format("não deu para rodar o claude: {}", trabalho.error()));
    c.pasta = *trabalho;
    c.nova_sessao = true;
    return c;
}

}  // namespace interno

namespace {

// O código como o registro o escreve: Some(c) quando houve código, None quando um sinal o matou.
std::string codigo_em_texto(const plataforma::Termino& t) {
    return t.codigo ? fmt::format("Some({})", *t.codigo) : std::string("None");
}

}  // namespace

std::expected<void, std::string> conta_sair(std::string_view nome_sv, PrazosDoSair prazos) {
    const std::string nome(nome_sv);
    auto lista = listar_contas();
    if (nome.empty() || std::find(lista.begin(), lista.end(), nome) == lista.end())
        return std::unexpected(fmt::format("a conta {} não existe", nome));
    auto claude = localizador::achar_claude();
    if (!claude) return std::unexpected(std::string("o Claude Code não está instalado nesta máquina (claude não encontrado)"));

    auto comando = interno::comando_do_claude(*claude, nome, false);
    if (!comando) return std::unexpected(comando.error());
    comando->argumentos = {"auth", "logout"};
    comando->entrada = comando->saida = comando->erro = plataforma::Fluxo::nulo;
    auto processo = plataforma::Processo::iniciar(*comando);
    if (!processo) return std::unexpected(fmt::format("não deu para rodar o claude: {}", processo.error()));

    const auto fim = std::chrono::steady_clock::now() + prazos.limite;
    for (;;) {
        // Acorda assim que o filho termina; no máximo a cada `intervalo` para olhar o prazo.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        auto t = processo->esperar_por(std::clamp(resta, std::chrono::milliseconds(0), prazos.intervalo));
        if (!t) return std::unexpected(t.error());
        if (*t) {
            const bool ainda_la = conta_logada(nome);
            const std::string codigo = codigo_em_texto(**t);
            (void)escrever_registro(fmt::format("conta {}: claude auth logout (código {}), login {}", nome, codigo,
                                                ainda_la ? "ainda lá" : "removido"));
            if ((*t)->sucesso() && !ainda_la) return {};
            return std::unexpected(fmt::format("o claude não saiu da conta {} (código {})", nome, codigo));
        }
        if (std::chrono::steady_clock::now() >= fim) {
            (void)processo->matar();
            (void)processo->esperar();
            return std::unexpected(std::string("o claude não terminou de sair da conta em 30 s"));
        }
    }
}

}  // namespace uvo::contas
