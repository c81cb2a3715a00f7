#include "plataforma/memoria.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace uvo::plataforma {

namespace {

constexpr std::size_t kPaginaGrande = 2u << 20;

std::size_t arredondar(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

}  // namespace

BlocoGrande::BlocoGrande(std::size_t bytes) : tamanho_(bytes) {
    if (bytes == 0) return;
    // Mapeia uma página grande a mais e corta as pontas: o bloco começa alinhado a 2 MiB, que é o
    // que o kernel exige para usar páginas grandes nele.
    const std::size_t util = arredondar(bytes, kPaginaGrande);
    const std::size_t total = util + kPaginaGrande;
    void* p = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        tamanho_ = 0;
        return;
    }
    const auto inicio = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t alinhado = arredondar(inicio, kPaginaGrande);
    const std::size_t antes = alinhado - inicio;
    const std::size_t depois = total - antes - util;
    if (antes) ::munmap(p, antes);
    if (depois) ::munmap(reinterpret_cast<char*>(alinhado + util), depois);
    dados_ = reinterpret_cast<char*>(alinhado);
    mapeado_ = util;
    // Só um pedido: sem páginas grandes, o bloco continua valendo com as pequenas.
    (void)::madvise(dados_, mapeado_, MADV_HUGEPAGE);
}

void pedir_paginas_grandes(void* inicio, std::size_t bytes) {
    const auto a = reinterpret_cast<std::uintptr_t>(inicio);
    const std::uintptr_t ini = arredondar(a, kPaginaGrande);
    const std::uintptr_t fim = (a + bytes) / kPaginaGrande * kPaginaGrande;
    if (fim > ini) (void)::madvise(reinterpret_cast<void*>(ini), fim - ini, MADV_HUGEPAGE);
}

BlocoGrande::BlocoGrande(BlocoGrande&& outro) noexcept
    : dados_(outro.dados_), tamanho_(outro.tamanho_), mapeado_(outro.mapeado_) {
    outro.dados_ = nullptr;
    outro.tamanho_ = outro.mapeado_ = 0;
}

BlocoGrande::~BlocoGrande() {
    if (dados_) ::munmap(dados_, mapeado_);
}

}  // namespace uvo::plataforma
