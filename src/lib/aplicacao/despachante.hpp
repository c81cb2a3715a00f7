#pragma once
// O despachante dos 58 comandos da página: acha o comando pelo nome exato (sem alocar), e roda o
// corpo na thread da chamada (em linha, síncrono) ou numa tarefa (tarefa; piscina, cujo trabalho
// vai para a piscina bloqueante; em ordem, cujo trabalho roda um por vez, na ordem de chegada).
// Toda chamada reconhecida é respondida uma vez só.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "comum/json.hpp"
#include "lib/aplicacao/aplicacao.hpp"
#include "plataforma/casca.hpp"

namespace uvo::aplicacao {

enum class Tipo : std::uint8_t { em_linha, sincrono, tarefa, piscina, em_ordem };

using Resultado = std::expected<plataforma::Resposta, std::string>;
using Corpo = Resultado (*)(Aplicacao&, const plataforma::Chamada&);

struct Comando {
    std::string_view nome;
    Tipo tipo;
    Corpo corpo;
    // Quando o trabalho de um comando da piscina aborta (exceção): vazio responde o erro com o
    // texto do aborto; senão é o JSON da resposta vazia do comando ("[]", "null").
    std::string_view se_abortar = {};
};

// A tabela inteira (comandos.cpp), em ordem de tamanho do nome e depois de bytes.
std::span<const Comando> tabela_de_comandos();

// O comando de nome exatamente igual; nullptr quando não há.
const Comando* achar_comando(std::string_view nome);

// true quando o nome é de um comando (a chamada foi ou será respondida); false quando não é
// (nada foi respondido: a casca responde que o comando não existe).
bool despachar_comando(Aplicacao& app, std::shared_ptr<plataforma::Chamada> chamada);

// Roda um comando já achado, no lugar que o tipo dele manda, e responde. O `Comando` precisa
// viver até a resposta (os da tabela vivem para sempre).
void executar_comando(const Comando& cmd, Aplicacao& app, std::shared_ptr<plataforma::Chamada> chamada);

// Respostas prontas.
plataforma::Resposta valor(const Json& v);
plataforma::Resposta valor(const JsonOrdenado& v);
plataforma::Resposta nulo();

// Texto do aborto do trabalho de um comando.
std::string texto_do_aborto(std::string_view nome, std::string_view motivo);

}  // namespace uvo::aplicacao
