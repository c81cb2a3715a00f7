#pragma once
// O ponto local em 127.0.0.1: os hooks do Claude Code e a ferramenta de console postam aqui, sob o
// token de portador. O estado dele (`Receptor`: o token e a porta), o que o põe de pé e as
// respostas que a interface dá aos pedidos que ele segura (permissão e agenda).
#include <chrono>
#include <cstdint>
#include <string>

#include "comum/ambiente.hpp"
#include "comum/eventos.hpp"
#include "comum/json.hpp"
#include "plataforma/rede.hpp"

namespace uvo::ponto_local {

struct Receptor {
    std::string token;
    std::uint16_t porta = 0;
};

inline constexpr std::chrono::milliseconds kEsperaDaPermissao{604740LL * 1000};  // 7 dias menos 60 s
inline constexpr std::chrono::milliseconds kEsperaDaAgenda{20000};
inline constexpr std::chrono::milliseconds kPrazoDeEnvioDaResposta{5000};

inline constexpr const char* kTextoAgendaSemResposta = "o UVO não respondeu a tempo: nada foi agendado nem mudado";

// Prazos do ponto local; os testes passam prazos curtos.
struct PrazosDoReceptor {
    std::chrono::milliseconds recebimento{5000};  // cabeça e corpo inteiros (mais o piso dos corpos grandes)
    std::chrono::milliseconds envio{kPrazoDeEnvioDaResposta};
    std::chrono::milliseconds agenda{kEsperaDaAgenda};
    std::chrono::milliseconds permissao{kEsperaDaPermissao};
};

// O token do ponto local: UVO_P3_TOKEN como está (mesmo vazio) quando é texto válido; senão as
// peças 0 e 1 de `gerar_token_do_receptor` com o tempo atual (32 dígitos).
std::string token_do_receptor(const Ambiente& ambiente);

// Corpo da thread "receptor-hooks": o servidor do ponto local com os prazos padrão. Volta só quando
// `parada` (o descritor de uma `plataforma::Parada`) é sinalizada, com as threads dos pedidos
// juntadas; sem ela, nunca volta.
void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token, int parada = -1);

// O ponto local passa a atender a aba `aba`: chamado antes de o número dela ir para a configuração
// da sessão (e antes de o processo dela começar). Um pedido de um número que não é de uma aba
// atendida é recusado antes de o corpo ser lido.
void atender_aba(std::uint32_t aba);
// A aba acabou: o que o claude dela ainda manda ao sair é atendido por mais um tempo (ver
// `kGracaDaAbaEncerrada`), depois recusado.
void deixar_de_atender_aba(std::uint32_t aba);

// A aba acabou: a primeira linha de status dela já não precisa ser lembrada.
void esquecer_status_da_aba(std::uint32_t aba);

// Responde um pedido de permissão. Só é decisão um objeto cujo `behavior` é "allow" ou "deny";
// qualquer outra coisa solta o pedido sem decidir. true só quando o pedido ainda esperava e
// recebeu a resposta; false quando já tinha sido respondido, esgotado o prazo ou nunca existiu.
bool decidir(std::uint64_t pedido, const Json& decisao);

// Metade do comando `responder_agenda` que entrega a resposta ao pedido que espera: true só quando
// o pedido ainda esperava e recebeu {ok, texto}.
bool responder_agenda(std::uint64_t pedido, bool ok, std::string texto);

}  // namespace uvo::ponto_local
