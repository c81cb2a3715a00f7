#include "lib/aplicacao/inicio.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "comum/estado_lido.hpp"
#include "comum/ativos.hpp"
#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "lib/localizador/localizador.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/aplicacao.hpp"
#include "lib/aplicacao/despachante.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "lib/aplicacao/ganchos_de_teste.hpp"
#include "lib/aplicacao/janela.hpp"
#include "lib/contas/contas.hpp"
#include "lib/vastel/vastel.hpp"
#include "plataforma/console.hpp"
#include "plataforma/contencao.hpp"
#include "plataforma/threads.hpp"

namespace uvo::aplicacao {

namespace {

[[noreturn]] void parar(const std::string& mensagem) {
    std::fprintf(stderr, "%s\n", mensagem.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

FatosDoInicio fatos_do_inicio() {
    FatosDoInicio f;
    f.raizes = vastel::raizes_de_desenvolvimento();
    f.claude = localizador::achar_claude();
    f.contas = contas::listar_contas();
    f.buildWindows = 0;  // não há `ver` neste sistema
    f.registro = caminho_do_registro();
    return f;
}

std::string forma_de_depuracao(const std::optional<std::string>& caminho) {
    if (!caminho) return "None";
    std::string r = "Some(\"";
    for (char c : *caminho) {
        if (c == '\\' || c == '"') r.push_back('\\');
        r.push_back(c);
    }
    r += "\")";
    return r;
}

std::string linha_de_inicio(const Config& c, bool principal) {
    return "início · estresse=" + std::to_string(c.estresse) + " ciclar_ms=" + std::to_string(c.ciclarMs) +
           " sair_apos_s=" + std::to_string(c.sairAposS) + " claude=" + forma_de_depuracao(c.claude) +
           " build=" + std::to_string(c.buildWindows) + " principal=" + (principal ? "true" : "false");
}

std::expected<void, std::string> montar_contexto() {
    if (!ativos::achar("index.html")) return std::unexpected("a interface embutida não tem index.html");
    return {};
}

int iniciar(plataforma::Casca& casca) {
    plataforma::ignorar_sigpipe();

    // 1. Interruptores e fatos.
    auto config = std::make_shared<const Config>(ler_config(fatos_do_inicio()));
    // 2. Janela principal, antes de qualquer um perguntar.
    bool principal = decidir_principal(*config);
    // 3. Primeira linha do registro.
    (void)escrever_registro(linha_de_inicio(*config, principal));
    // 4. O que a preparação recebe.
    ValoresDoInicio valores{config->estresse, config->sairAposS, config->semSessaoInicial};

    // A aplicação vive até o processo acabar (_Exit): nunca é destruída, e as threads dela (a
    // "saida-quadros", as piscinas, as de fundo) correm até o fim.
    auto* app = new Aplicacao();
    app->config = config;

    // 5. Saída e "saida-quadros" (com a aplicação, que a pararia e juntaria ao ser destruída).
    if (auto r = app->iniciar_saida_quadros(); !r) parar("thread de saída: " + r.error());

    // 6. Casca: estados geridos, despachante e preparação.
    app->ligar_casca(casca);
    // Um arquivo de estado que não se lê é dito na janela (a aplicação nunca é destruída).
    definir_ouvinte_de_avisos([app](const AvisoDeEstado& a) {
        if (app->emissor) (void)app->emissor->emitir(kEventoEstadoIlegivel, json_do_aviso(a));
    });
    casca.definir_tratador([app](std::shared_ptr<plataforma::Chamada> c) { return despachar_comando(*app, std::move(c)); });
    casca.definir_tratador_de_teste([app](std::shared_ptr<plataforma::Chamada> c) { tratar_gancho_de_teste(*app, std::move(c)); });

    // 7. Contexto gerado numa thread de 8 MiB de pilha.
    std::expected<void, std::string> contexto;
    if (auto r = plataforma::rodar_em_thread_e_esperar(8u * 1024 * 1024, [&] { contexto = montar_contexto(); }); !r)
        parar("unable to create thread with 8MiB stack: " + r.error());
    if (!contexto) parar("o contexto gerado falhou na criação: " + contexto.error());

    // 8. A aplicação.
    if (auto r = casca.construir(); !r) parar("falha ao iniciar o protótipo: " + r.error());

    // Os descendentes das abas que fogem da sessão (`setsid cmd &`) voltam a este programa em vez
    // de irem para o init: o colhedor os colhe quando terminam, e a saída acaba com os que sobram.
    std::optional<plataforma::ColhedorDeOrfaos> colhedor;
    if (auto r = plataforma::tornar_colhedor_de_orfaos(); !r)
        (void)escrever_registro("abas: sem colhedor de órfãos: " + r.error());
    else
        colhedor.emplace();

    // 9. O laço de eventos.
    int codigo = casca.rodar([app, valores] { return preparar_inicio(*app, valores); },
                             [app](plataforma::EventoDeExecucao e) { ao_terminar(*app, e); });
    if (colhedor) colhedor->parar();
    return codigo;
}

}  // namespace uvo::aplicacao
