#pragma once
// A saída dos processos das abas até a página: cada leitor de aba põe seus bytes em `Saida` e a
// thread "saida-quadros" junta tudo o que chegou em 8 ms num quadro só, de entradas
// [u32 LE aba][u32 LE tamanho][bytes], enviado pelo canal que a página ligou com `ligar_saida`.
// Sem canal, o quadro é descartado.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "comum/eventos.hpp"

namespace uvo::abas {

// As entradas de um quadro, na ordem do mapa. Um buffer maior que cabe em 32 bits leva só o que
// cabe; o resto fica em `pendentes` para o quadro seguinte.
std::string montar_quadro(std::map<std::uint32_t, std::string>& pendentes);

class Saida {
public:
    explicit Saida(std::chrono::milliseconds pausa = std::chrono::milliseconds(8));

    // Põe o canal novo e devolve true quando já havia um (a página recarregou).
    bool ligar(std::shared_ptr<CanalDeBytes> canal);
    bool tem_canal() const;

    // Acrescenta bytes da aba e acorda "saida-quadros". Nunca falha.
    void enfileirar_saida(std::uint32_t id, std::string_view bytes);

    // O laço de "saida-quadros": não volta (só com `parar`, nos testes).
    void juntar_saida();
    // Um ciclo do laço: espera haver saída, dorme a pausa, monta e envia. false depois de `parar`.
    bool juntar_uma_vez();
    void parar();

private:
    std::chrono::milliseconds pausa_;
    mutable std::mutex trava_canal_;
    std::shared_ptr<CanalDeBytes> canal_;
    std::mutex trava_pendentes_;
    std::condition_variable acordar_;
    std::map<std::uint32_t, std::string> pendentes_;
    bool parar_ = false;
};

// Corpo da thread "saida-quadros".
void rodar_saida_quadros(std::shared_ptr<Saida> saida);

}  // namespace uvo::abas
