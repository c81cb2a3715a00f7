#pragma once
// Chamadas de soquete do lado servidor do ponto local: recebimento que diz o tipo da falha
// (fim, desligado, prazo, outra), envio de tudo sem SIGPIPE e os prazos de cada lado.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "plataforma/processo.hpp"

namespace uvo::plataforma {

enum class FalhaDeRecebimento {
    desligada,  // a conexão foi desligada (ESHUTDOWN, ENOTCONN, ECONNABORTED)
    prazo,      // o prazo de recebimento passou sem dados
    outra,
};

struct ErroDeRecebimento {
    FalhaDeRecebimento tipo = FalhaDeRecebimento::outra;
    std::string texto;  // texto do sistema ("… (os error N)")
};

// Até `n` bytes (0 = o outro lado terminou de mandar); repete quando interrompido.
std::expected<std::size_t, ErroDeRecebimento> receber_do_soquete(int fd, char* destino, std::size_t n);

// Manda tudo, em envios de no máximo 2147483647 bytes; repete os interrompidos. Um envio que não
// aceita nenhum byte termina com "failed to write whole buffer". Nunca gera SIGPIPE.
std::expected<void, std::string> enviar_tudo_ao_soquete(int fd, std::string_view dados);

// SO_RCVTIMEO e SO_SNDTIMEO, cada um por si. Erro: o texto do sistema.
std::expected<void, std::string> definir_prazo_de_recebimento(int fd, std::chrono::milliseconds prazo);
std::expected<void, std::string> definir_prazo_de_envio(int fd, std::chrono::milliseconds prazo);

// ---- Sem esperar: o laço que lê as cabeças de muitas conexões numa thread só ----

struct ErroDeAceitacao {
    std::string texto;
    bool faltam_descritores = false;  // EMFILE, ENFILE, ENOBUFS, ENOMEM: liberar um e tentar de novo
};
// Aceita uma conexão da fila do ouvinte (já sem bloqueio) sem esperar: nullopt quando a fila está
// vazia. A conexão vem sem bloqueio (recebimentos e envios voltam na hora).
std::expected<std::optional<Descritor>, ErroDeAceitacao> aceitar_sem_esperar(int ouvinte);
// O que já chegou, até `n` bytes (0 = o outro lado terminou de mandar); nullopt quando nada chegou.
std::expected<std::optional<std::size_t>, ErroDeRecebimento> receber_sem_esperar(int fd, char* destino, std::size_t n);
// Manda o que couber agora, sem SIGPIPE; true quando foi tudo.
bool enviar_sem_esperar(int fd, std::string_view dados);
// Acaba o envio (o outro lado lê o fim depois da resposta), sem fechar o recebimento.
void encerrar_envio(int fd);
// Desliga a conexão nos dois sentidos sem fechar o descritor: quem está preso num recebimento ou
// num envio dela volta na hora.
void desligar_conexao(int fd);
// Liga ou desliga o bloqueio de um soquete: sem ele o ouvinte do laço nunca prende o `aceitar`;
// com ele de volta, a thread de um pedido espera com os prazos do soquete.
std::expected<void, std::string> definir_bloqueio(int fd, bool bloqueia);

// Um descritor vigiado por `esperar_leitura`: `pronto` quando há o que ler (ou a conexão fechou).
struct Vigiado {
    int fd = -1;
    bool pronto = false;
};
// Espera até `prazo` que algum dos vigiados fique pronto. Erro: o texto do sistema.
std::expected<void, std::string> esperar_leitura(std::vector<Vigiado>& vigiados, std::chrono::milliseconds prazo);

}  // namespace uvo::plataforma
