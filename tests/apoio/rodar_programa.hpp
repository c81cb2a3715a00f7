#pragma once
// Roda um programa de verdade como processo: argumentos, ambiente com trocas, entrada padrão
// (fechada no fim, ou mantida aberta até o processo acabar), saída e erro capturados.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plataforma/processo.hpp"

namespace uvo::teste {

struct Rodada {
    std::optional<int> codigo;
    std::optional<int> sinal;
    std::string saida;
    std::string erro;
    std::chrono::milliseconds duracao{0};
};

struct OpcoesDeRodar {
    // Trocas no ambiente herdado: valor para definir, nullopt para tirar.
    std::vector<std::pair<std::string, std::optional<std::string>>> ambiente;
    std::string entrada;
    bool manter_entrada_aberta = false;  // não fecha a entrada depois de escrever
    std::filesystem::path pasta;         // pasta de trabalho do filho
    std::chrono::milliseconds limite{90000};  // guarda do teste: mata depois disso
};

inline std::string ler_ate_o_fim(plataforma::Descritor& fd) {
    std::string r;
    char buf[8192];
    for (;;) {
        auto n = plataforma::ler_alguns(fd.fd(), buf, sizeof buf);
        if (!n || *n == 0) break;
        r.append(buf, *n);
    }
    return r;
}

inline Rodada rodar(const std::filesystem::path& programa, std::vector<std::string> argumentos,
                    const OpcoesDeRodar& op = {}) {
    plataforma::Comando cmd;
    cmd.programa = programa;
    cmd.argumentos = std::move(argumentos);
    auto amb = plataforma::AmbienteDoFilho::do_processo();
    for (const auto& [nome, valor] : op.ambiente) {
        if (valor) amb.definir(nome, *valor);
        else amb.remover(nome);
    }
    cmd.ambiente = std::move(amb);
    cmd.pasta = op.pasta;
    cmd.entrada = plataforma::Fluxo::cano;
    cmd.saida = plataforma::Fluxo::cano;
    cmd.erro = plataforma::Fluxo::cano;
    Rodada r;
    auto inicio = std::chrono::steady_clock::now();
    auto proc = plataforma::Processo::iniciar(cmd);
    if (!proc) {
        r.erro = "não iniciou: " + proc.error();
        return r;
    }
    auto entrada = proc->tomar_entrada();
    auto saida = proc->tomar_saida();
    auto erro = proc->tomar_erro();
    std::thread escritor([&] {
        (void)plataforma::escrever_tudo(entrada.fd(), op.entrada);
        if (!op.manter_entrada_aberta) entrada.fechar();
    });
    std::thread leitor_erro([&] { r.erro = ler_ate_o_fim(erro); });
    std::thread leitor_saida([&] { r.saida = ler_ate_o_fim(saida); });
    auto fim = proc->esperar_por(op.limite);
    if (fim && *fim) {
        r.codigo = (*fim)->codigo;
        r.sinal = (*fim)->sinal;
    } else {
        // Passou do limite do teste: mata e marca como morto por sinal.
        (void)proc->matar();
        (void)proc->esperar();
        r.sinal = 9;
    }
    r.duracao = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    escritor.join();
    entrada.fechar();
    leitor_saida.join();
    leitor_erro.join();
    return r;
}

}  // namespace uvo::teste
