#pragma once
// Chamadas de soquete do lado servidor do ponto local: recebimento que diz o tipo da falha
// (fim, desligado, prazo, outra), envio de tudo sem SIGPIPE e os prazos de cada lado.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace uvo::plataforma
