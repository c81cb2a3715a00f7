/*
 * Prepares the application before its event loop and sets the rules for its window.
 * `preparar_inicio` opens the local listener, starts the background threads, creates the window
 * and then sets up the preferences watcher and the optional timed exit. The window options carry
 * `navegacao_permitida` as the navigation guard. Background threads are kept in `app.de_fundo`,
 * and the receiver and the timed exit share the stop signal `app.parada_de_fundo`, so that signal
 * must exist before either starts.
 */
#include "lib/aplicacao/janela.hpp"

#include <cstdio>
#include <cstdlib>

#include "comum/pastas.hpp"
#include "comum/registro.hpp"
#include "lib/abas/abas.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"
#include "lib/aplicacao/config.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "plataforma/rede.hpp"
#include "plataforma/threads.hpp"

namespace uvo::aplicacao {

namespace {

// Uma thread que não sobe aqui derruba o programa, como manda o início.
plataforma::ThreadComDono thread_ou_morre(std::expected<plataforma::ThreadComDono, std::string> r) {
    if (r) return std::move(*r);
    std::fprintf(stderr, "failed to spawn thread: %s\n", r.error().c_str());
    // `_Exit` runs no destructors and need not flush stdio, so the message is flushed by hand
    // first.
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

bool navegacao_permitida(const plataforma::Endereco& e) {
    // Scheme and host must both match; the asset host under another scheme is refused.
    if (e.esquema == plataforma::esquema_dos_ativos && e.host == plataforma::host_dos_ativos) return true;
    if (e.texto == "about:blank") return true;
    // Os bytes que a própria página leu (o PDF do visualizador, na moldura da vista de PDF): só o
    // código da página cria um blob com a origem dela.
    const std::string blob_da_pagina =
        "blob:" + std::string(plataforma::esquema_dos_ativos) + "://" + std::string(plataforma::host_dos_ativos) + "/";
    // The prefix ends in "/", so a host that merely begins with the asset host's name does not
    // match.
    if (e.texto.starts_with(blob_da_pagina)) return true;
    (void)escrever_registro("navegação recusada: " + e.esquema + "://" + e.host);
    return false;
}

// Returns an empty list when the environment asks for no diagnostics, and `opcoes_da_janela`
// relies on that to choose the data folder.
std::vector<std::string> argumentos_de_diagnostico(const Ambiente& ambiente) {
    std::vector<std::string> args;
    if (expor_gc_do_ambiente(ambiente)) args.push_back("--js-flags=--expose-gc --enable-precise-memory-info");
    if (auto porta = porta_de_depuracao_do_ambiente(ambiente)) args.push_back("--remote-debugging-port=" + *porta);
    return args;
}

plataforma::OpcoesJanela opcoes_da_janela(const ValoresDoInicio& valores, const Ambiente& ambiente) {
    plataforma::OpcoesJanela o;
    o.rotulo = "main";
    o.titulo = "UVO";
    o.pagina = "index.html";
    o.largura = 1360;
    o.altura = 860;
    o.largura_minima = 900;
    o.altura_minima = 560;
    o.tema_escuro = true;
    // The window asks for focus only in an ordinary start: a stress count of 0 with the initial
    // session enabled. A stress run of 4, for instance, opens without taking focus.
    o.foco = valores.estresse == 0 && !valores.semSessaoInicial;
    o.teclas_do_navegador = false;
    o.navegacao = navegacao_permitida;
    o.argumentos_do_navegador = argumentos_de_diagnostico(ambiente);
    // Diagnostic arguments bring a data folder of their own, so such a run does not share browser
    // data with an ordinary one.
    if (!o.argumentos_do_navegador.empty())
        o.pasta_de_dados = caminho_da_pasta_de_trabalho(ambiente) / "webview-diagnostico";
    return o;
}

// An error return before the window is created stops the start. A preferences watcher that fails
// is only logged, since the window works without it.
std::expected<void, std::string> preparar_inicio(Aplicacao& app, ValoresDoInicio valores) {
    Ambiente ambiente = Ambiente::do_processo();
    std::string token = ponto_local::token_do_receptor(ambiente);

    auto ouvinte = plataforma::Ouvinte::ouvir_local();
    if (!ouvinte) return std::unexpected(ouvinte.error());
    // The port must be read here, because the listener is moved away before the port is logged and
    // stored in `app.receptor`.
    auto porta = ouvinte->porta();
    if (!porta) return std::unexpected(porta.error());

    Emissor* emissor = app.emissor;
    if (!emissor) return std::unexpected("sem emissor de eventos para o ponto local");
    auto parada = plataforma::Parada::criar();
    if (!parada) return std::unexpected(parada.error());
    // Held by `shared_ptr` because the thread lambdas keep copies, so the signal's descriptor
    // stays open as long as one of them may still wait on it.
    app.parada_de_fundo = std::make_shared<plataforma::Parada>(std::move(*parada));
    auto o = std::make_shared<plataforma::Ouvinte>(std::move(*ouvinte));
    // The lambda moves the listener out of its `shared_ptr`, so it can run only once. `emissor` is
    // a raw pointer and must outlive this thread.
    auto r = plataforma::ThreadComDono::iniciar("receptor-hooks", 0, [o, emissor, token, p = app.parada_de_fundo] {
        ponto_local::escutar_receptor(std::move(*o), *emissor, token, p->fd());
    });
    if (!r) return std::unexpected(r.error());
    app.de_fundo.push_back(std::move(*r));
    (void)escrever_registro("receptor em 127.0.0.1:" + std::to_string(*porta));
    // Token and port are stored before the window exists, so they are in place by the time the
    // page can ask for anything.
    app.receptor = ponto_local::Receptor{token, *porta};

    // The image cleanup gets its own thread, so the window does not wait for it. If the thread
    // does not start, the process ends, whereas a receiver that fails to start returns an error.
    app.de_fundo.push_back(thread_ou_morre(plataforma::ThreadComDono::iniciar({}, 0, [] { abas::limpar_imagens(); })));

    if (!app.casca) return std::unexpected("sem casca para abrir a janela");
    if (auto j = app.casca->criar_janela(opcoes_da_janela(valores, ambiente)); !j) return std::unexpected(j.error());

    // Outra janela do programa (ou outro processo) muda as preferências: esta fica sabendo.
    if (auto v = vigiar_preferencias(*emissor, caminho_das_preferencias()))
        app.vigia_das_preferencias.emplace(std::move(*v));
    else
        (void)escrever_registro("preferências: sem vigia do arquivo (" + v.error() +
                                "); o que outra janela gravar chega a esta só quando ela gravar");

    // Zero means no timed exit, and no thread is created. Otherwise the pointer and the seconds
    // are copied into locals, because `valores` is gone once this function returns and the thread
    // outlives it.
    if (valores.sairAposS > 0) {
        plataforma::Casca* casca = app.casca;
        std::uint32_t s = valores.sairAposS;
        app.de_fundo.push_back(thread_ou_morre(plataforma::ThreadComDono::iniciar(
            {}, 0, [casca, s, p = app.parada_de_fundo] { saida_automatica(*casca, s, *p); })));
    }
    return {};
}

}  // namespace uvo::aplicacao
