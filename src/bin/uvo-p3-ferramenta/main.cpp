// Ferramenta de console uvo-p3-ferramenta, executada pelo Claude Code dentro das sessões.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--versao") == 0 || std::strcmp(argv[1], "--version") == 0)) {
        std::printf("uvo-p3-ferramenta %s\n", UVO_VERSAO);
        return 0;
    }
    std::fprintf(stderr, "uso: uvo-p3-ferramenta <comando> [argumentos]\n");
    return 2;
}
