// Falso xdg-open: acrescenta os argumentos recebidos (um arranjo JSON por chamada, numa linha) ao
// arquivo nomeado por FALSO_ABRIDOR_ARQUIVO, e sai.
#include <cstdlib>
#include <string>

#include "comum/json.hpp"
#include "comum/registro.hpp"
#include "comum/arquivo.hpp"

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* destino = std::getenv("FALSO_ABRIDOR_ARQUIVO");
    if (!destino) return 2;
    uvo::Json args = uvo::Json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::string linha = uvo::escrever_compacto(args) + "\n";
    int fd = ::open(destino, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 3;
    bool ok = uvo::escrever_tudo(fd, linha).has_value();
    ::close(fd);
    return ok ? 0 : 4;
}
