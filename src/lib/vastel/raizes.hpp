#pragma once
// Pastas-raiz de desenvolvimento, onde se procuram os clones git locais.
#include <filesystem>
#include <vector>

#include "comum/ambiente.hpp"

namespace uvo {

// UVO_P3_RAIZES (texto UTF-8 válido): pedaços separados por ';', aparados, os vazios fora, na
// ordem; não se confere se existem nem se expandem. Um valor sem pedaço nenhum dá lista vazia.
// Sem ele: das raízes padrão sob a pasta pessoal (HOME como está; ausente, caminhos relativos)
// — DESENVOLVIMENTO, source/repos, Documents/GitHub, Projects, projetos, dev, code, repos —
// só as que são pastas (seguindo links), nessa ordem. Lê o ambiente a cada chamada; nunca falha.
std::vector<std::filesystem::path> raizes_de_desenvolvimento(const Ambiente& amb = Ambiente::do_processo());

}  // namespace uvo
