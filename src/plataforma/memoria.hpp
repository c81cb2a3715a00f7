#pragma once
// Blocos grandes de memória para leituras de vários MiB: páginas grandes quando o sistema as dá,
// para que o primeiro toque num bloco novo não pague uma falta de página a cada 4 KiB.
#include <cstddef>

namespace uvo::plataforma {

class BlocoGrande {
public:
    // `bytes` utilizáveis, zerados (memória nova do sistema, ainda sem páginas); nada alocado
    // (dados() nulo) quando o sistema recusa.
    explicit BlocoGrande(std::size_t bytes);
    BlocoGrande(BlocoGrande&& outro) noexcept;
    BlocoGrande& operator=(BlocoGrande&&) = delete;
    BlocoGrande(const BlocoGrande&) = delete;
    BlocoGrande& operator=(const BlocoGrande&) = delete;
    ~BlocoGrande();

    char* dados() const { return dados_; }
    std::size_t tamanho() const { return tamanho_; }

private:
    char* dados_ = nullptr;
    std::size_t tamanho_ = 0;   // o que foi pedido
    std::size_t mapeado_ = 0;  // o que está mapeado a partir de dados_
};

// Pede páginas grandes para a parte alinhada a 2 MiB de uma área já alocada e ainda não tocada
// (o espaço reservado de um texto grande). Só um pedido: sem efeito quando o sistema não as dá.
void pedir_paginas_grandes(void* inicio, std::size_t bytes);

}  // namespace uvo::plataforma
