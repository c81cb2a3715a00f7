// Ferramenta de console uvo-p3-ferramenta, executada pelo Claude Code dentro das sessões.
#include "nucleo/subcomandos.hpp"

int main(int argc, char** argv) { uvo::ferramenta::despachar_subcomando(argc, argv); }
