#pragma once
// Variáveis de ambiente por uma fonte trocável: o programa lê as do processo; os testes passam um
// mapa, sem mexer no ambiente do processo.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace uvo {

class Ambiente {
public:
    using Leitor = std::function<std::optional<std::string>(std::string_view)>;

    explicit Ambiente(Leitor leitor) : leitor_(std::move(leitor)) {}

    // O ambiente do processo (lido a cada consulta).
    static Ambiente do_processo();
    // Um ambiente fixo: só as variáveis do mapa existem.
    static Ambiente de_mapa(std::map<std::string, std::string, std::less<>> variaveis);

    // O valor em bytes; nullopt quando ausente.
    std::optional<std::string> bytes(std::string_view nome) const { return leitor_(nome); }
    // nullopt quando ausente ou quando o valor não é UTF-8 válido ("não Unicode").
    std::optional<std::string> texto(std::string_view nome) const;

private:
    Leitor leitor_;
};

}  // namespace uvo
