#pragma once
// Eventos para a interface e o canal de bytes da saída, sem depender da casca (GTK/WebKit):
// os subsistemas de baixo (abas, ponto local) levantam eventos por estas interfaces e a casca
// as implementa. Quem levanta um evento ignora a falha da entrega.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "comum/json.hpp"

namespace uvo {

// Entrega eventos com nome a todas as páginas. Pode ser chamado de qualquer thread; eventos de
// uma mesma thread chegam na ordem em que foram emitidos.
class Emissor {
public:
    virtual ~Emissor() = default;
    // `json` é o texto JSON do valor (compacto). Erro: nome recusado, JSON ilegível, sem página.
    virtual std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) = 0;
};

// Canal de bytes até a página (a saída dos terminais). `enviar` não bloqueia à espera da página.
class CanalDeBytes {
public:
    virtual ~CanalDeBytes() = default;
    virtual std::expected<void, std::string> enviar(std::string bytes) = 0;
};

// Nomes de evento: letras, dígitos e "-", "/", ":", "_"; nunca vazio.
bool nome_de_evento_valido(std::string_view nome);

// Fim do processo de uma aba ("aba-fim").
struct AbaFim {
    std::uint32_t id = 0;
    std::uint32_t codigo = 0;  // 4294967295: não deu para esperar o processo
    std::string erro;          // últimas linhas do stderr de um claude canalizado; "" no pty
    // O sinal que matou o processo (o `codigo` fica 1, como o de um processo morto no Windows); só
    // vai no JSON quando há.
    std::optional<int> sinal;
    // Quantos bytes de saída a aba mandou ao todo pelo canal de bytes: a página espera tê-los
    // recebido antes de ler a última tela. Só vai no JSON quando há.
    std::optional<std::uint64_t> bytes;
};

// Pedido que chegou ao ponto local para uma aba ("aba-status", "aba-hook").
struct EventoAba {
    std::uint32_t id = 0;
    Json corpo;
};

// JSON compacto com as chaves na ordem do registro: {"id":…,"codigo":…,"erro":…} (mais "sinal" e
// "bytes" quando há) e {"id":…,"corpo":…}.
std::string json_de_aba_fim(const AbaFim& fim);
std::string json_de_evento_aba(const EventoAba& evento);

std::expected<void, std::string> emitir_aba_fim(Emissor& emissor, AbaFim fim);
std::expected<void, std::string> emitir_evento_aba(Emissor& emissor, std::string_view nome, EventoAba evento);

}  // namespace uvo
