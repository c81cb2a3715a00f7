#pragma once
// A tabela das abas abertas (`Abas`), o registro de uma aba (`Aba`) e o controle de fluxo da
// saída de cada aba (`BytesPendentes`). O mínimo que a casca e o despachante usam; o subsistema
// das abas completa os registros.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace uvo::abas {

// Bytes de uma aba entregues à página e ainda não confirmados com `processado`.
class BytesPendentes {
public:
    static constexpr std::uint64_t marca_alta = 1048576;  // acima disso o leitor espera
    static constexpr std::uint64_t marca_baixa = 262144;  // uma confirmação que desce até aqui acorda

    void somar_pendente(std::uint64_t n);
    // Espera enquanto houver mais que a marca alta pendente e a aba estiver aberta. true: pode ler;
    // false: a aba fechou.
    bool esperar_vez();
    void liberar_pendente(std::uint64_t n);
    void fechar_fluxo();

    std::uint64_t pendente() const;
    bool fechado() const;

private:
    mutable std::mutex trava_;
    std::condition_variable vez_;
    std::uint64_t pendente_ = 0;
    bool fechado_ = false;
};

// Uma aba aberta.
struct Aba {
    std::shared_ptr<BytesPendentes> fluxo = std::make_shared<BytesPendentes>();
    // Como acabar com o processo da aba; vazio: nada a fazer.
    std::function<std::expected<void, std::string>()> fim;

    // Acaba com o processo da aba (a árvore inteira). Erro: o texto do sistema.
    std::expected<void, std::string> encerrar();
};

// A tabela das abas: o contador de números (nunca volta) e o mapa, atrás de uma trava segurada
// só para pôr, achar ou tirar.
class Abas {
public:
    // O próximo número de aba: 1, 2, 3… (gasto mesmo quando a abertura falha).
    std::uint32_t novo_id();

    void inserir(std::uint32_t id, std::shared_ptr<Aba> aba);
    std::shared_ptr<Aba> achar(std::uint32_t id) const;
    std::shared_ptr<Aba> tirar(std::uint32_t id);
    // Tira a tabela inteira (o contador continua).
    std::map<std::uint32_t, std::shared_ptr<Aba>> tirar_todas();
    std::size_t quantas() const;

    // Roda `f` com a trava do mapa segurada.
    void com_trava(const std::function<void(std::map<std::uint32_t, std::shared_ptr<Aba>>&)>& f);

private:
    std::atomic<std::uint32_t> ultimo_id_{0};
    mutable std::mutex trava_;
    std::map<std::uint32_t, std::shared_ptr<Aba>> mapa_;
};

}  // namespace uvo::abas
