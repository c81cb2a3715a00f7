// Antes do main de cada teste: o vigia deste processo (uvo-teste-vigia, tests/vigia/vigia.cpp) e a
// marca no ambiente que tudo o que o teste iniciar herda (UVO_TESTE_DONO). Quando o teste acaba, de
// qualquer jeito, o vigia mata o que ficou com a marca: um teste morto no meio não deixa janela,
// driver, tela virtual, D-Bus nem falsos rodando.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "plataforma/processo.hpp"

namespace uvo::teste {

namespace {

constexpr const char* kVariavelDoDono = "UVO_TESTE_DONO";

// Uma vez, antes de qualquer thread e de qualquer filho do teste.
struct ComecoDoVigia {
    ComecoDoVigia() {
        std::random_device rd;
        const std::string valor = std::to_string(::getpid()) + "-" + std::to_string(rd()) + "-" +
                                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        plataforma::Comando c;
        c.programa = UVO_BINARIOS "/tests/uvo-teste-vigia";
        c.argumentos = {std::string(kVariavelDoDono) + "=" + valor};
        c.nova_sessao = true;
        auto vigia = plataforma::Processo::iniciar(c);
        if (!vigia) {
            std::fprintf(stderr, "sem o vigia do teste (%s): %s\n", c.programa.c_str(), vigia.error().c_str());
            return;
        }
        // O primeiro vigia sai logo (já com o pidfd deste processo), deixando o de verdade adotado
        // pelo sistema.
        (void)vigia->esperar();
        ::setenv(kVariavelDoDono, valor.c_str(), 1);
    }
};

const ComecoDoVigia comeco;

}  // namespace

}  // namespace uvo::teste
