#pragma once
// O "cabo" da aplicação: a casca e os estados geridos (`Abas`, `Config`, `Saida`, `Receptor`,
// `CacheCatalogo`) que o início registra e os comandos recebem, mais as piscinas de threads
// em que rodam os comandos assíncronos.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comum/ambiente.hpp"
#include "comum/eventos.hpp"
#include "lib/abas/abas.hpp"
#include "lib/ponto_local/ponto_local.hpp"
#include "lib/aplicacao/config.hpp"
#include "lib/aplicacao/piscina.hpp"
#include "lib/vastel/vastel.hpp"
#include "plataforma/casca.hpp"
#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"
#include "plataforma/vigia_de_arquivo.hpp"

namespace uvo::aplicacao {

struct ConfigDoAtualizador;

struct Aplicacao {
    // A "saida-quadros" e a `Saida` que ela serve (`iniciar_saida_quadros`). Primeiro membro, é
    // destruída por último: as piscinas, os ganchos e as abas (os leitores das abas, juntados pela
    // tabela) ainda enfileiram saída até acabar, e ela segue mandando até lá; então para e junta.
    struct SaidaQuadros {
        std::shared_ptr<abas::Saida> saida;
        plataforma::ThreadComDono thread;
        ~SaidaQuadros() {
            if (saida) saida->parar();
            thread.juntar();
        }
    };
    SaidaQuadros saida_quadros;

    // Casca que roda a janela; nula nos testes que só despacham comandos.
    plataforma::Casca* casca = nullptr;
    // Para quem vão os eventos (a casca, normalmente).
    Emissor* emissor = nullptr;
    // Acha o canal de bytes que a página abriu (a casca, normalmente).
    std::function<std::expected<std::shared_ptr<CanalDeBytes>, std::string>(std::string_view)> canal_de_saida;

    std::shared_ptr<abas::Abas> abas = std::make_shared<abas::Abas>();
    std::shared_ptr<const Config> config = std::make_shared<const Config>();
    std::shared_ptr<abas::Saida> saida = std::make_shared<abas::Saida>();
    // Registrado pela preparação, antes da janela existir.
    std::optional<ponto_local::Receptor> receptor;
    // Onde as abas acham a ferramenta de console e seus prazos (os testes trocam).
    abas::AjustesDasAbas ajustes_das_abas;
    std::shared_ptr<vastel::CacheCatalogo> cache_catalogo = std::make_shared<vastel::CacheCatalogo>();
    // Prazos do conector do Vastel (os testes encurtam).
    vastel::Ajustes ajustes_do_vastel;
    // Quem mostra um arquivo no gerenciador de arquivos (`mostrar_na_pasta`); vazio: o do sistema.
    std::function<std::expected<void, std::string>(const std::string&)> revelador;
    // O atualizador (manifesto, chave, instalação); nulo: o que vem no programa. Atômico: sob
    // automação de teste, um gancho o troca enquanto os comandos leem.
    std::atomic<std::shared_ptr<const ConfigDoAtualizador>> atualizador;

    // Tarefas (comandos do tipo tarefa) e trabalho bloqueante (tipo piscina). As tarefas também
    // podem bloquear (uma escrita numa aba que não lê): folga para as outras seguirem.
    std::unique_ptr<Piscina> tarefas = std::make_unique<Piscina>("uvo-tarefa", 32);
    std::unique_ptr<Piscina> bloqueio = std::make_unique<Piscina>("uvo-bloqueio", 64);
    // Os comandos que falam com o D-Bus e cuja ordem conta (o pedido de energia): fora da thread
    // principal, que não espera por um barramento, e um por vez, na ordem em que a página pediu.
    std::unique_ptr<Piscina> em_ordem = std::make_unique<Piscina>("uvo-em-ordem", 1);

    // Liga a aplicação à casca: eventos, canais e o dono dos comandos.
    void ligar_casca(plataforma::Casca& c);

    // Inicia a "saida-quadros" com a `saida` de agora, uma vez só. Erro: o texto do sistema, ou
    // "a saida-quadros já roda".
    std::expected<void, std::string> iniciar_saida_quadros();

    // As threads de fundo que a preparação liga ("receptor-hooks", a limpeza das imagens, a saída
    // automática) e a parada que as acorda. O programa acaba com _Exit, sem destruir a aplicação;
    // quem a destrói (um teste) para e junta as que ela tem.
    std::shared_ptr<plataforma::Parada> parada_de_fundo;
    std::vector<plataforma::ThreadComDono> de_fundo;
    // O vigia do arquivo das preferências (a preparação o liga): outra janela gravou, a página relê.
    std::optional<plataforma::VigiaDeArquivo> vigia_das_preferencias;

    Aplicacao() = default;
    Aplicacao(const Aplicacao&) = delete;
    Aplicacao& operator=(const Aplicacao&) = delete;
    ~Aplicacao() {
        if (parada_de_fundo) parada_de_fundo->sinalizar();
        de_fundo.clear();
    }

    // As threads dos ganchos de teste (só com --automacao). Último membro: destruído primeiro, junta
    // as que ainda correm enquanto o resto da aplicação, que elas usam, ainda existe.
    plataforma::GrupoDeThreads ganchos;
};

// O início inteiro. Não volta enquanto a aplicação roda; devolve o código de saída do laço.
// Os caminhos que param o início escrevem a mensagem no erro padrão e saem com o código 101.
int iniciar(plataforma::Casca& casca);

// A versão deste programa (maior.menor.correção, como a do pacote).
std::string versao_do_programa();

// Argumentos de diagnóstico, na ordem: UVO_P3_EXPOR_GC, UVO_P3_DEPURAR_PORTA.
std::vector<std::string> argumentos_de_diagnostico(const Ambiente& ambiente);

}  // namespace uvo::aplicacao
