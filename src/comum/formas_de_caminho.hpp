#pragma once
// Formas em que as pastas são comparadas e guardadas. Funções puras: não tocam no disco.
//
// Os nomes sem sufixo são as formas deste sistema (caminhos POSIX: '/' é o único separador e a
// caixa das letras importa). Os com sufixo `_windows` seguem as regras do Windows (prefixos de
// unidade, UNC, "\\?\", "\\.\"; '\' e '/' separam) e servem a caminhos nessa forma, como os que
// vêm de arquivos escritos lá.
#include <string>
#include <string_view>

namespace uvo {

// Resolve "." e ".." sem tocar no disco. Sem nenhum componente ".." devolve a entrada intacta,
// byte a byte. Com algum, reconstrói com '/': ".." acima da raiz ou do começo de um caminho
// relativo é descartado ("/.." → "/", "../x" → "x").
std::string normalizar_caminho(std::string_view caminho);
// Tira as '/' do fim; a raiz "/" continua "/" (e "///" vira "/").
std::string caminho_com_barras(std::string_view caminho);
// Caminhos POSIX não têm letra de unidade: devolve o caminho sem mudança.
std::string caixa_da_unidade(std::string_view caminho, bool maiuscula);

std::string normalizar_caminho_windows(std::string_view caminho);
// Troca '\' por '/' e tira todas as '/' do fim ("D:\" → "D:", "\\" → "").
std::string caminho_com_barras_windows(std::string_view caminho);
// Letra ASCII seguida de ':' no começo: a letra na caixa pedida; qualquer outra coisa, intacta.
std::string caixa_da_unidade_windows(std::string_view caminho, bool maiuscula);

}  // namespace uvo
