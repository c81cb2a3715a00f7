#pragma once
// Textos de erro do sistema: a descrição do sistema seguida de " (os error N)". A descrição vem
// em português quando a tabela dos motivos a conhece: o texto chega à pessoa nas respostas dos
// comandos, nos avisos e no registro mostrado na janela, sempre dentro de frases em português.
#include <string>
#include <string_view>

namespace uvo {

std::string texto_do_erro(int numero);
// O mesmo para o errno atual.
std::string ultimo_erro();

// O motivo em inglês que o sistema ou uma biblioteca deu (a descrição de um erro do sistema, da
// libzip, dos leitores de planilha, a do UTF-8 inválido), dito em português quando é um dos
// conhecidos, para a frase em português em que ele entra. O resto fica como veio: um motivo
// desconhecido inteiro, o detalhe depois de ": " (também traduzido, se conhecido) e o
// " (os error N)" do fim.
std::string motivo_em_portugues(std::string_view motivo);

}  // namespace uvo
