#pragma once
// O processo da página (WebKitWebProcess) de uma janela do programa, para as medidas de memória e
// de tempo que leem o processo de fora.

#include <map>
#include <optional>
#include <string>

#include "apoio/casa_temporaria.hpp"
#include "plataforma/processos_no_sistema.hpp"

namespace uvo::teste {

// O pid do WebKitWebProcess descendente de `raiz`.
inline std::optional<int> processo_da_pagina(int raiz) {
    const auto todos = plataforma::listar_processos();
    std::map<int, int> pai;
    for (const auto& p : todos) pai[p.pid] = p.ppid;
    for (const auto& p : todos) {
        if (!ler_tudo("/proc/" + std::to_string(p.pid) + "/comm").starts_with("WebKitWebProces")) continue;
        for (int q = p.ppid, passos = 0; q > 1 && passos < 16; q = pai[q], ++passos)
            if (q == raiz) return p.pid;
    }
    return std::nullopt;
}

}  // namespace uvo::teste
