/*
 * Turns the dispatcher's asynchronous reply into a plain return value, so a test can call a
 * command by name and check what came back in one line, with two helpers that take the content out
 * of a reply of the expected kind.
 */
#pragma once
// Chama um comando pelo nome através do despachante de verdade e espera a resposta.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "lib/aplicacao/despachante.hpp"

namespace uvo::teste {

inline plataforma::Resposta chamar_comando(aplicacao::Aplicacao& app, const std::string& nome, Json args,
                                           std::chrono::milliseconds prazo = std::chrono::seconds(60)) {
    struct Espera {
        std::mutex m;
        std::condition_variable cv;
        std::optional<plataforma::Resposta> resposta;
    };
    // The callback holds its own share of the state, so a reply that comes after the deadline
    // still finds it alive.
    auto e = std::make_shared<Espera>();
    bool ok = aplicacao::despachar_comando(
        app, plataforma::Chamada::com_json(nome, std::move(args), {}, [e](plataforma::Resposta r) {
            std::lock_guard g(e->m);
            if (!e->resposta) e->resposta = std::move(r);
            e->cv.notify_all();
        }));
    EXPECT_TRUE(ok) << nome;
    std::unique_lock g(e->m);
    if (!e->cv.wait_for(g, prazo, [&] { return e->resposta.has_value(); }))
        return plataforma::Resposta::de_erro("<sem resposta>");
    return *e->resposta;
}

inline std::string json_da_resposta(const plataforma::Resposta& r) {
    // EXPECT does not stop the test: on a mismatch the content is shown and still returned.
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::json) << r.conteudo;
    return r.conteudo;
}

inline std::string erro_da_resposta(const plataforma::Resposta& r) {
    EXPECT_EQ(r.tipo, plataforma::Resposta::Tipo::erro) << r.conteudo;
    return r.conteudo;
}

}  // namespace uvo::teste
