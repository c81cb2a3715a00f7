#pragma once
// Passos na página da janela de verdade (pelo WebKitWebDriver), comuns às suítes de ponta a ponta:
// scripts com as alavancas da interface à mão, esperas por uma condição da página, teclas de
// verdade e a abertura de sessões pela mesma função do seletor de sessão nova.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "apoio/janela_real.hpp"

namespace uvo::teste {

using namespace std::chrono_literals;

// Esperas longas: a máquina do CI pode estar carregada. Nenhuma conta tempo; todas olham uma condição.
inline constexpr auto kPrazo = 60s;

inline const char* const kEnter = "\xee\x80\x87";  // U+E007, o Enter do WebDriver

// O que todo script da página tem à mão: as alavancas da interface, a sessão pelo id e o texto de
// um terminal (as linhas do buffer, sem os brancos do fim).
inline const std::string kApoio = R"(
  const T = globalThis.__uvoTeste, tela = T.tela;
  const porId = (id) => tela.sessoes.find((s) => s.id === id);
  const linhas = (term) => {
    if (!term) return [];
    const b = term.buffer.active, r = [];
    for (let i = 0; i < b.length; i++) r.push(b.getLine(i).translateToString(true));
    return r;
  };
)";

inline std::string texto_js(const std::string& t) { return escrever_compacto(Json(t)); }

// O valor de um script (com o apoio) na página.
inline Json na_pagina(JanelaReal& j, const std::string& corpo) { return j.executar(kApoio + corpo); }

inline bool verdadeiro(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_object() && v.contains("erro")) return false;
    return true;
}

// Repete o script até o valor valer (nem null, nem false, nem {"erro"}); devolve o último valor.
inline Json esperar_na_pagina(JanelaReal& j, const std::string& corpo, std::chrono::seconds prazo = kPrazo) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    Json v;
    for (;;) {
        v = na_pagina(j, corpo);
        if (verdadeiro(v) || std::chrono::steady_clock::now() > limite) return v;
        std::this_thread::sleep_for(100ms);
    }
}

// Repete até `cond` valer.
template <typename F>
inline bool esperar_que(F cond, std::chrono::seconds prazo = kPrazo) {
    const auto limite = std::chrono::steady_clock::now() + prazo;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Teclas de verdade num elemento; enquanto o elemento ainda não pode ter o foco (a página acabou de
// mostrá-lo), tenta de novo. Vazio quando deu certo.
inline std::string teclar(JanelaReal& j, const std::string& css, const std::string& texto) {
    std::string erro;
    esperar_que([&] {
        erro = j.teclar(css, texto);
        return erro.empty() || (erro.find("not interactable") == std::string::npos &&
                                erro.find("nenhum elemento") == std::string::npos);
    });
    return erro;
}

// Abre uma sessão pela mesma função que o seletor de sessão nova chama; devolve o id da aba.
inline std::uint32_t abrir(JanelaReal& j, const std::string& argumentos) {
    auto v = j.executar_assincrono(kApoio + "const cb = arguments[arguments.length - 1];"
                                            "T.abertura.abrir_sessao(" + argumentos + ")"
                                            ".then((s) => cb(s.id ? s.id : {erro: s.estado + ': ' + s.motivo}),"
                                            "      (e) => cb({erro: String(e)}));");
    if (!v.is_number_unsigned()) {
        ADD_FAILURE() << "abrir_sessao(" << argumentos << "): " << v.dump();
        return 0;
    }
    return v.get<std::uint32_t>();
}

}  // namespace uvo::teste
