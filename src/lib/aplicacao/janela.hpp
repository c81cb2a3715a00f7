#pragma once
// A preparação (`preparar_inicio`): o token e a porta do ponto local, a thread "receptor-hooks",
// o `Receptor`, a limpeza das imagens, a janela `main` com a guarda de navegação e, quando
// pedida, a saída automática.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "comum/ambiente.hpp"
#include "lib/aplicacao/aplicacao.hpp"
#include "plataforma/casca.hpp"

namespace uvo::aplicacao {

// Os três valores do `Config` que a preparação usa.
struct ValoresDoInicio {
    std::uint32_t estresse = 0;
    std::uint32_t sairAposS = 0;
    bool semSessaoInicial = false;
};

// A guarda de navegação: o esquema dos ativos no host dos ativos, ou "about:blank" exato.
// Recusa registra "navegação recusada: {esquema}://{host}".
bool navegacao_permitida(const plataforma::Endereco& endereco);

// As opções da janela `main`.
plataforma::OpcoesJanela opcoes_da_janela(const ValoresDoInicio& valores, const Ambiente& ambiente);

// A preparação; erro termina o programa antes de haver janela.
std::expected<void, std::string> preparar_inicio(Aplicacao& app, ValoresDoInicio valores);

}  // namespace uvo::aplicacao
