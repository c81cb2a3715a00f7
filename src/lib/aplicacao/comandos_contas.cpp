// Comandos das contas e da confiança em pastas: decodificam os argumentos e chamam o subsistema.
#include "lib/aplicacao/comandos_contas.hpp"

#include "lib/aplicacao/argumentos.hpp"
#include "lib/contas/contas.hpp"

namespace uvo::aplicacao {

using plataforma::Chamada;

namespace {

// Shared ending for adding and removing an account, so the page gets the same shape from both: an
// array of strings, or the error passed on unchanged.
Resultado lista_de_contas(const std::expected<std::vector<std::string>, std::string>& r) {
    if (!r) return std::unexpected(r.error());
    return valor(Json(*r));
}

}  // namespace

Resultado cmd_adicionar_conta(Aplicacao&, const Chamada& c) {
    auto nome = Argumentos(c).texto("nome");
    if (!nome) return std::unexpected(nome.error());
    return lista_de_contas(contas::adicionar_conta(*nome));
}

Resultado cmd_remover_conta(Aplicacao&, const Chamada& c) {
    auto nome = Argumentos(c).texto("nome");
    if (!nome) return std::unexpected(nome.error());
    return lista_de_contas(contas::remover_conta(*nome));
}

// There is no error path: with no accounts to describe, the reply is an empty array.
Resultado cmd_contas_detalhe(Aplicacao&, const Chamada&) {
    JsonOrdenado lista = JsonOrdenado::array();
    for (const auto& d : contas::contas_detalhe()) lista.push_back(contas::para_json(d));
    return valor(lista);
}

Resultado cmd_confianca_da_pasta(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto conta = a.texto_opcional("conta");
    if (!conta) return std::unexpected(conta.error());
    auto cwd = a.texto("cwd");
    if (!cwd) return std::unexpected(cwd.error());
    // The permission test comes first, so a folder that may not be opened gives an error with its
    // reason and never a trust answer. The page must therefore handle a refusal separately from
    // the value returned below.
    if (auto pode = contas::pode_abrir_na_pasta(*conta, *cwd); !pode) return std::unexpected(pode.error());
    return valor(Json(contas::confianca_da_pasta(*conta, *cwd)));
}

// `conta` may be left out and is then passed on as an empty optional, but `cwd` is required.
// Success is answered with null, so the resulting trust state has to be asked for through
// cmd_confianca_da_pasta.
Resultado cmd_confiar_na_pasta(Aplicacao&, const Chamada& c) {
    Argumentos a(c);
    auto conta = a.texto_opcional("conta");
    if (!conta) return std::unexpected(conta.error());
    auto cwd = a.texto("cwd");
    if (!cwd) return std::unexpected(cwd.error());
    if (auto r = contas::confiar_na_pasta(*conta, *cwd); !r) return std::unexpected(r.error());
    return nulo();
}

// Success gives null, not the list of names that cmd_remover_conta returns, so a caller cannot
// refresh its list from this reply.
Resultado cmd_conta_sair(Aplicacao&, const Chamada& c) {
    auto nome = Argumentos(c).texto("nome");
    if (!nome) return std::unexpected(nome.error());
    if (auto r = contas::conta_sair(*nome); !r) return std::unexpected(r.error());
    return nulo();
}

// Leaving out `contas` is accepted and reaches uso_contas as an empty optional, which is distinct
// from sending an empty list. Only a decoding failure becomes an error; the results are appended
// in the order uso_contas gives them.
Resultado cmd_uso_contas(Aplicacao&, const Chamada& c) {
    auto lista = Argumentos(c).textos_opcional("contas");
    if (!lista) return std::unexpected(lista.error());
    JsonOrdenado saida = JsonOrdenado::array();
    for (const auto& u : contas::uso_contas(*lista)) saida.push_back(contas::para_json(u));
    return valor(saida);
}

}  // namespace uvo::aplicacao
