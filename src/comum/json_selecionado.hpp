#pragma once
// Leitura estrita de um JSON grande do qual só algumas chaves interessam.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "comum/json.hpp"

namespace uvo {

// O que fica de um JSON grande do qual só algumas chaves interessam. Com `ler_json_selecionado`, o
// texto inteiro é conferido com as mesmas regras de `ler_json` (e dá os mesmos erros), mas só se
// monta o que a seleção pede; o resto passa sem ocupar memória.
struct SelecaoJson {
    struct Membro {
        std::string_view nome;
        const SelecaoJson* dentro = nullptr;  // nada: o valor inteiro fica
    };
    // Num objeto, os membros que ficam (os outros saem). Num arranjo, nenhum item fica.
    std::vector<Membro> membros;
    // Qualquer outro membro também fica, com esta seleção dentro (nada: inteiro).
    bool qualquer_membro = false;
    const SelecaoJson* dentro_de_qualquer = nullptr;
    // O valor só fica quando é um objeto e algum membro dele ficou.
    bool so_objeto_com_membros = false;
};
std::expected<Json, std::string> ler_json_selecionado(std::string_view texto, const SelecaoJson& selecao,
                                                      std::size_t profundidade_maxima = kProfundidadePadrao);

}  // namespace uvo
