#pragma once
// O ferramenta.log na pasta de trabalho privada, na forma do registro do programa.
#include <string>
#include <string_view>

namespace uvo::ferramenta {

// Acrescenta uma linha; nunca falha nem avisa (pasta, abertura ou escrita que falham perdem a linha).
// Caracteres de controle no texto saem escapados, para um texto de fora não forjar linhas.
void log_da_ferramenta(std::string_view texto);

// O texto como vai para a linha: "\n" → "\\n", "\r" → "\\r", outros controles → "\\xHH".
std::string texto_para_o_log(std::string_view texto);

}  // namespace uvo::ferramenta
