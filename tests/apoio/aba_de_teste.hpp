#pragma once
// Uma aba sem processo nem threads, para os testes da tabela e dos comandos que só a põem e a tiram:
// `encerrar` roda o que o teste deu (acabar com um processo de verdade, contar).
#include <functional>
#include <memory>

#include "lib/abas/abas.hpp"

namespace uvo::teste {

class AbaDeTeste : public abas::Aba {
public:
    AbaDeTeste(abas::Abas& dona, std::function<void()> ao_encerrar = {})
        : Aba(dona.novo_id(), &dona), ao_encerrar_(std::move(ao_encerrar)) {}

    static std::shared_ptr<AbaDeTeste> inserir_em(abas::Abas& dona, std::function<void()> ao_encerrar = {}) {
        auto a = std::make_shared<AbaDeTeste>(dona, std::move(ao_encerrar));
        dona.inserir(a);
        return a;
    }

    std::expected<void, std::string> escrever(std::string_view) override { return {}; }
    std::expected<void, std::string> redimensionar(std::uint16_t, std::uint16_t) override { return {}; }
    std::expected<void, std::string> terminar(std::chrono::milliseconds) override { return {}; }
    void encerrar() override {
        if (ao_encerrar_) ao_encerrar_();
    }

private:
    std::function<void()> ao_encerrar_;
};

}  // namespace uvo::teste
