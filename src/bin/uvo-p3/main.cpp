// Programa de mesa uvo-p3.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comum/ativos.hpp"
#include "comum/pastas.hpp"
#include "lib/aplicacao/aplicacao.hpp"
#include "plataforma/casca_webkit.hpp"

#ifndef UVO_ID
#define UVO_ID "br.com.vastel.uvo"
#endif

std::string_view icone_embutido();

int main(int argc, char** argv) {
    bool automacao = false;
    static const std::string versao = uvo::aplicacao::versao_do_programa();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--versao") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("uvo-p3 %s\n", versao.c_str());
            return 0;
        }
        // Só os testes de ponta a ponta: deixa o WebKitWebDriver controlar a janela.
        if (std::strcmp(argv[i], "--automacao") == 0) automacao = true;
    }
    uvo::plataforma::OpcoesCasca opcoes;
    opcoes.automacao = automacao;
    opcoes.identificador = UVO_ID;
    opcoes.icone_png = icone_embutido();
    opcoes.pasta_de_dados = uvo::pasta_de_dados() / "webview";
    opcoes.ativo = [](std::string_view caminho) -> std::optional<std::string_view> {
        // A página pergunta a versão do programa por aqui (só leitura, como os outros ativos).
        if (caminho == "versao.txt") return std::string_view(versao);
        return uvo::ativos::achar(caminho);
    };
    opcoes.argumentos_do_navegador = uvo::aplicacao::argumentos_de_diagnostico(uvo::Ambiente::do_processo());
    // A casca ajusta o ambiente do WebKit: antes de qualquer outra thread.
    static uvo::plataforma::CascaWebKit casca(opcoes);
    int codigo = uvo::aplicacao::iniciar(casca);
    std::fflush(nullptr);
    // As abas já acabaram e foram juntadas na saída do laço (ao_terminar); as threads que vivem até
    // o fim do processo (saída, ponto local) ainda podem estar de pé: sai sem destruir nada.
    std::_Exit(codigo);
}
