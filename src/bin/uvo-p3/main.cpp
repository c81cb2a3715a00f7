// Programa de mesa uvo-p3.
#include <cstdio>
#include <cstring>

#include "comum/ativos.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--versao") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("uvo-p3 %s\n", UVO_VERSAO);
            return 0;
        }
    }
    std::printf("uvo-p3 %s: %zu arquivos de interface embutidos\n", UVO_VERSAO, uvo::ativos::tabela().size());
    return 0;
}
