#pragma once
// Ganchos dos testes de ponta a ponta (a casca só os chama sob automação de teste): levantar um
// evento numa thread de trabalho e pôr saída de uma aba na `Saida`, como fariam o ponto local e
// os leitores das abas.
//   emitir       {nome, valor, quantos}: emite `quantos` vezes (padrão 1) de uma thread nova, em
//                ordem (um valor objeto ganha "i"); responde null depois de emitir
//   saida        bytes crus, cabeçalho `aba`: `enfileirar_saida` de uma thread nova
//   canal_massa  {saida, tamanho, quantos}: `quantos` quadros de `tamanho` bytes (byte i = i % 251)
//                direto no canal de bytes da página, para medir a vazão
//   bytes        {tamanho}: responde esses bytes crus de uma vez (a base da medição de vazão)
//   eco          responde null na hora, sem despachante (a base da medição de ida e volta)
//   atualizador  {manifesto, chave, autoridades}: o atualizador passa a procurar nesse manifesto,
//                conferir com essa chave pública e aceitar esses certificados (o servidor de versões
//                do teste); o resto fica como vem no programa
//   fluxo        o controle de fluxo de cada aba aberta: [{id, pendente, pico}] (bytes entregues e
//                ainda não confirmados, agora e no máximo)
#include <memory>

#include "lib/aplicacao/aplicacao.hpp"
#include "plataforma/casca.hpp"

namespace uvo::aplicacao {

void tratar_gancho_de_teste(Aplicacao& app, std::shared_ptr<plataforma::Chamada> chamada);

}  // namespace uvo::aplicacao
