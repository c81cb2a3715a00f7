// Pastas de trabalho: ainda sem leitor; toda planilha responde com o erro do leitor.
#include "arquivo/arquivo.hpp"

namespace uvo::arquivo {

std::expected<std::vector<Planilha>, std::string> ler_planilhas(const std::string&) {
    return std::unexpected(std::string("não deu para ler a planilha: unsupported format"));
}

}  // namespace uvo::arquivo
