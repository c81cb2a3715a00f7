#pragma once
// A trava de instância única (`janela_principal`), a bandeira `encerrando`, o tratador dos eventos
// de execução (fechar, sair, saída) e a saída automática.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "lib/aplicacao/aplicacao.hpp"
#include "lib/aplicacao/config.hpp"
#include "plataforma/casca.hpp"

namespace uvo::aplicacao {

// true só no processo que segura a trava de instancia.trava; fixada pelo início.
bool janela_principal();

// O arquivo da trava: instancia.trava na pasta de trabalho.
std::filesystem::path caminho_da_trava();

// Decide se este processo é a janela principal e, podendo, tranca `arquivo` (mantido aberto, com
// close-on-exec, até o processo acabar). Estresse, lista de abertura ou sem sessão inicial nunca
// tentam. Grava o resultado em `janela_principal`.
bool decidir_principal(const Config& config, const std::filesystem::path& arquivo = caminho_da_trava());

// `encerrando`: quem grava as sessões a reabrir e as rotinas segura esta guarda do teste até o
// fim da gravação, e não grava nada quando está ligada.
class GuardaEncerrando {
public:
    GuardaEncerrando();
    bool encerrando() const;
    void definir(bool valor);

private:
    std::unique_lock<std::mutex> trava_;
};

void marcar_encerrando();
bool encerrando();

// Uma linha da página no registro (dobrada, `escrever_registro_dobrado`). Depois do "fim" (a
// saída já escrita), a linha não entra: o "fim" é sempre a última, e o que a página diz enquanto
// o programa acaba (as abas que ele mesmo encerrou) chega tarde.
std::expected<void, std::string> registrar_antes_do_fim(const std::string& linha);

// Tratador dos eventos de execução: pedido de fechar e pedido de sair marcam `encerrando`; a
// saída também encerra cada aba (a árvore morta com o mapa travado), junta as threads de todas (os
// arquivos de configuração delas se vão) e registra "fim".
void ao_terminar(Aplicacao& app, plataforma::EventoDeExecucao evento);

// Corpo da thread da saída automática: espera os segundos, registra "saída automática" e pede à
// casca o fim com o código 0; com a `parada` sinalizada antes, volta sem nada.
void saida_automatica(plataforma::Casca& casca, std::uint32_t segundos, const plataforma::Parada& parada);

}  // namespace uvo::aplicacao
