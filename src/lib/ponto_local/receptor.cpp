/*
 * Makes the bearer token and starts the server with its default deadlines. A token not taken from
 * the environment is two 16-digit pieces, each a keyed hash of the same time mixed with the piece
 * number and the process id. The hash keys are kept per thread and move on at each use, so every
 * piece is hashed under a different pair.
 */
#include "lib/ponto_local/ponto_local.hpp"

#include "lib/ponto_local/interno.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "plataforma/processo.hpp"
#include "plataforma/threads.hpp"

namespace uvo::ponto_local {

namespace {

// b must stay between 1 and 63: at 0 or 64 one of the shifts would be by the full width, which is
// undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

void rodada(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

struct Chaves {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// Hands out the keys as they were, then adds one to k0 for the next call; being thread_local, that
// step needs no lock.
Chaves chaves_da_thread() {
    thread_local Chaves chaves = [] {
        Chaves c;
        std::uint64_t k[2]{};
        if (!plataforma::bytes_aleatorios(k, sizeof k)) {
            // Sem fonte do sistema (não acontece na prática): mistura relógio e endereços.
            auto t = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            k[0] = t ^ reinterpret_cast<std::uintptr_t>(&c);
            k[1] = rotl(t, 29) ^ static_cast<std::uint64_t>(plataforma::id_do_processo());
        }
        c.k0 = k[0];
        c.k1 = k[1];
        return c;
    }();
    Chaves usada = chaves;
    ++chaves.k0;
    return usada;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::uint64_t m) {
    std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL;
    std::uint64_t v1 = k1 ^ 0x646f72616e646f6dULL;
    std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL;
    std::uint64_t v3 = k1 ^ 0x7465646279746573ULL;
    v3 ^= m;
    rodada(v0, v1, v2, v3);
    v0 ^= m;
    std::uint64_t b = std::uint64_t{8} << 56;  // tamanho da mensagem no último bloco
    v3 ^= b;
    rodada(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) rodada(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string gerar_token_do_receptor(std::uint64_t tempo_ns, std::uint64_t peca) {
    Chaves c = chaves_da_thread();
    std::uint64_t v = siphash13(c.k0, c.k1, tempo_ns) ^ peca ^ static_cast<std::uint64_t>(plataforma::id_do_processo());
    // Sixteen digits plus the terminator. Zero padding keeps small values at full width: 0xab
    // becomes fourteen zeros and then ab.
    char texto[17];
    std::snprintf(texto, sizeof texto, "%016llx", static_cast<unsigned long long>(v));
    return texto;
}

std::string token_do_receptor(const Ambiente& ambiente) {
    if (auto t = ambiente.texto("UVO_P3_TOKEN")) return *t;
    auto agora = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before the epoch counts as 0 instead of wrapping to a huge unsigned value.
    auto ns = agora.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(agora).count());
    return gerar_token_do_receptor(ns, 0) + gerar_token_do_receptor(ns, 1);
}

void escutar_receptor(plataforma::Ouvinte ouvinte, Emissor& emissor, std::string token, int parada) {
    escutar_receptor(std::move(ouvinte), emissor, std::move(token), PrazosDoReceptor{}, {}, parada);
}

}  // namespace uvo::ponto_local
