#pragma once
// Valor JSON lido com as posições de onde cada pedaço acaba, para os leitores dos registros da
// agenda darem o erro "… at line L column C" no ponto em que a leitura parou. Os membros de um
// objeto ficam na ordem do documento, repetidos inclusive: quem lê o registro decide o que é
// repetição (uma chave que não é campo pode repetir; um campo, não).
// Uso interno de src/agenda.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"

namespace uvo::agenda {

inline constexpr std::size_t kSemPosicao = static_cast<std::size_t>(-1);

struct NoJson;

struct MembroJson {
    std::string chave;
    std::size_t fim_da_chave = kSemPosicao;  // logo depois da aspa que fecha a chave
    std::unique_ptr<NoJson> valor;
};

struct NoJson {
    enum class Tipo { escalar, arranjo, objeto };
    Tipo tipo = Tipo::escalar;
    Json escalar;                      // null, booleano, número ou texto
    std::vector<NoJson> itens;         // arranjo
    std::vector<MembroJson> membros;   // objeto, na ordem do documento
    std::size_t inicio = kSemPosicao;  // primeiro byte do valor
    std::size_t fim = kSemPosicao;     // logo depois do último byte do valor

    bool eh_objeto() const { return tipo == Tipo::objeto; }
    bool eh_arranjo() const { return tipo == Tipo::arranjo; }
    bool eh_nulo() const { return tipo == Tipo::escalar && escalar.is_null(); }
    // O valor visto como Json para as conversões e descrições de comum/json ("map", "sequence"…);
    // arranjos e objetos viram vazios (só o tipo importa nas mensagens).
    const Json& como_json() const;
};

// Lê o texto inteiro (só espaço em branco depois do valor), com as regras e os textos de erro de
// `ler_json`, exceto que membros repetidos não são recusados aqui.
std::expected<NoJson, std::string> ler_json_posicionado(std::string_view texto);

// O mesmo valor a partir de um Json já lido (sem posições; objetos na ordem do Json).
NoJson no_do_json(const Json& v);

// De onde veio o valor: do texto (os erros ganham a posição) ou de um Json já lido (sem posição).
class Origem {
public:
    Origem() = default;
    explicit Origem(std::string_view texto) : texto_(texto), com_texto_(true) {}

    // `mensagem` seguida de " at line L column C" quando há texto e posição.
    std::string erro(std::string mensagem, std::size_t posicao) const;
    bool tem_texto() const { return com_texto_; }

private:
    std::string_view texto_;
    bool com_texto_ = false;
};

// " at line L column C" para o byte `idx` (já consumido) do texto.
std::string posicao_no_texto(std::string_view texto, std::size_t idx);

}  // namespace uvo::agenda
