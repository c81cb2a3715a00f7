#pragma once
// Manter o computador acordado: um inibidor "idle:sleep" do logind pedido pelo D-Bus. Enquanto o
// descritor devolvido estiver aberto o sistema não suspende; fechá-lo solta o inibidor.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "plataforma/processo.hpp"

namespace uvo::plataforma {

// Pede o inibidor ao org.freedesktop.login1 no barramento de `endereco` (vazio: o do sistema),
// com `motivo` como razão. Erro: o texto do D-Bus (sem logind, sem barramento, recusa).
std::expected<Descritor, std::string> inibir_suspensao(std::string_view motivo, const std::string& endereco = {},
                                                       std::chrono::milliseconds prazo = std::chrono::seconds(10));

}  // namespace uvo::plataforma
