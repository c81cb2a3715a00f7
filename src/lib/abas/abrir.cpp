// Abrir uma aba (terminal ou `claude` canalizado) e os comandos que agem sobre as abas abertas.
#include <fmt/format.h>

#include "comum/formas_de_caminho.hpp"
#include "comum/registro.hpp"
#include "comum/texto.hpp"
#include "lib/abas/aba_de_processo.hpp"
#include "lib/abas/abas.hpp"
#include "lib/contas/contas.hpp"
#include "plataforma/contencao.hpp"

namespace uvo::abas {

// ---- abrir ----

std::expected<AbaAberta, std::string> abrir(const ContextoDasAbas& ctx, const PedidoAba& pedido) {
    const std::uint32_t id = ctx.abas->novo_id();
    const bool eh_claude = pedido.tipo == "claude";
    if (eh_claude) {
        if (auto r = contas::conferir_conta(pedido.conta); !r) return std::unexpected(r.error());
    }

    std::string pasta;
    if (pedido.cwd) pasta = std::string(aparar(*pedido.cwd));
    if (pasta.empty()) pasta = ctx.cwd_padrao;
    pasta = normalizar_caminho(pasta);

    bool confiavel = true;
    if (eh_claude) {
        auto conjunto = contas::projetos_confiados_no_claude(pedido.conta);
        // O claude reescreve o .claude.json da conta ao abrir: o que não se lê já ficou copiado
        // ao lado pela leitura acima; sem a cópia, ele não começa.
        if (auto r = contas::resguardar_estado_do_claude(
                pedido.conta && !pedido.conta->empty() ? *pedido.conta : std::string("principal")); !r)
            return std::unexpected(r.error());
        std::string minuscula = caixa_da_unidade(pasta, false);
        std::string maiuscula = caixa_da_unidade(pasta, true);
        if (contas::caminho_no_conjunto(conjunto, minuscula)) {
            pasta = minuscula;
        } else if (contas::caminho_no_conjunto(conjunto, maiuscula)) {
            pasta = maiuscula;
        } else {
            pasta = minuscula;
            confiavel = false;
        }
    } else {
        pasta = caixa_da_unidade(pasta, pedido.tipo == "shell");
    }

    // A pasta em que o processo não entraria diz isso já aqui, não no começo do filho.
    if (auto r = contas::conferir_pasta(pasta, true); !r) return std::unexpected(r.error());

    const bool canalizada = eh_claude && pedido.fluxo;
    if (canalizada) {
        if (!confiavel && !contas::confiada_na_lista(pedido.conta, pasta))
            return std::unexpected(
                std::string("a pasta ainda não é confiável para esta conta: confirme no UVO antes de abrir"));
        confiavel = true;
    }

    auto aba = canalizada ? abrir_canalizada(ctx, id, pedido, pasta) : abrir_no_pty(ctx, id, pedido, pasta);
    if (!aba) {
        // Um arquivo de sessão escrito para um processo que não chega a existir é apagado.
        if (eh_claude) apagar_configuracao(ctx.receptor.porta, id);
        return std::unexpected(aba.error());
    }
    // Na tabela antes das threads: a vigia de um processo que acaba logo acha a aba para tirar.
    ctx.abas->inserir(*aba);
    if (auto r = (*aba)->iniciar(); !r) {
        // Uma thread que não nasce desfaz a aba: nada fica rodando sem que a página saiba.
        (*aba)->desfazer();
        ctx.abas->esquecer(*aba);
        return std::unexpected(r.error());
    }
    return AbaAberta{id, static_cast<std::uint32_t>((*aba)->pid()), std::move(pasta), confiavel};
}

// ---- Comandos sobre as abas abertas ----

std::expected<void, std::string> escrever(Abas& abas, std::uint32_t id, std::string_view dados) {
    // Sem a trava da tabela: uma entrada lenta ou cheia não segura as outras abas.
    auto aba = abas.achar(id);
    if (!aba) return std::unexpected(std::string("aba não existe"));
    return aba->escrever(dados);
}

std::expected<void, std::string> redimensionar(Abas& abas, std::uint32_t id, std::uint16_t cols, std::uint16_t rows) {
    std::expected<void, std::string> r;
    bool achou = false;
    abas.com_trava([&](auto& mapa) {
        auto it = mapa.find(id);
        if (it == mapa.end()) return;
        achou = true;
        r = it->second->redimensionar(cols, rows);
    });
    if (!achou) return std::unexpected(std::string("aba não existe"));
    return r;
}

void processado(Abas& abas, std::uint32_t id, std::uint64_t bytes) {
    if (auto aba = abas.achar(id)) aba->confirmar(bytes);
}

std::expected<void, std::string> fechar(Abas& abas, std::uint32_t id, std::chrono::milliseconds matar_depois) {
    auto aba = abas.achar(id);
    if (!aba) return {};
    return aba->terminar(matar_depois);
}

std::size_t encerrar_abas_da_pagina_anterior(Abas& abas) {
    auto todas = abas.tirar_todas();
    (void)escrever_registro(
        fmt::format("a página recarregou: {} processo(s) da página anterior encerrado(s)", todas.size()));
    // As vigias seguem: apagam os arquivos e avisam a página nova; a tabela as junta depois.
    for (auto& [id, aba] : todas) {
        aba->encerrar();
        aba->fluxo()->fechar_fluxo();
    }
    return todas.size();
}

void encerrar_todas_as_abas(Abas& abas) {
    abas.encerrar_todas();
    // O que fugiu das abas e voltou ao programa (colhedor de órfãos) acaba junto.
    if (plataforma::colhedor_de_orfaos()) plataforma::encerrar_orfaos();
    abas.parar_e_juntar_todas();
}

}  // namespace uvo::abas
