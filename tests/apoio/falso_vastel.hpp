#pragma once
// O falso serviço Vastel (tests/falsos/vastel.cpp) rodando como processo durante um teste: a porta
// que ele mesmo escolheu, o controle (configurar, pedidos recebidos, tokens criados) e o fim dele
// quando o objeto sai de cena (a entrada fechada; ele termina e é esperado).
#include <curl/curl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "comum/json.hpp"
#include "plataforma/processo.hpp"

namespace uvo::teste {

class FalsoVastel {
public:
    FalsoVastel() {
        plataforma::Comando c;
        c.programa = std::filesystem::path(UVO_BINARIOS) / "tests" / "falso-vastel";
        c.entrada = plataforma::Fluxo::cano;
        c.saida = plataforma::Fluxo::cano;
        c.erro = plataforma::Fluxo::herdar;
        auto p = plataforma::Processo::iniciar(c);
        if (!p) {
            ADD_FAILURE() << "falso-vastel não iniciou: " << p.error();
            return;
        }
        processo_ = std::make_unique<plataforma::Processo>(std::move(*p));
        entrada_ = processo_->tomar_entrada();
        auto saida = processo_->tomar_saida();
        std::string linha;
        char ch;
        // A primeira linha é "porta N".
        while (true) {
            // One byte at a time stops exactly at the line break; the end of the output or a read
            // error also ends the loop.
            auto n = plataforma::ler_alguns(saida.fd(), &ch, 1);
            if (!n || *n == 0 || ch == '\n') break;
            linha += ch;
        }
        // "porta 40123" gives 40123, the digits after the six characters of the prefix.
        if (linha.rfind("porta ", 0) == 0) porta_ = static_cast<std::uint16_t>(std::stoi(linha.substr(6)));
        else ADD_FAILURE() << "falso-vastel não disse a porta: " << linha;
    }
    ~FalsoVastel() {
        // The input must close before the wait, or the child would get no signal to leave and the
        // 30 seconds would run out; only then is it killed.
        entrada_.fechar();
        if (processo_) {
            auto t = processo_->esperar_por(std::chrono::seconds(30));
            if (!t || !*t) {
                (void)processo_->matar();
                (void)processo_->esperar();
            }
        }
    }
    FalsoVastel(const FalsoVastel&) = delete;
    FalsoVastel& operator=(const FalsoVastel&) = delete;

    std::uint16_t porta() const { return porta_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

    // Mescla por cima da configuração do falso.
    void configurar(const Json& v) { (void)trocar("POST", "/_falso/configurar", v.dump()); }
    // A reply that is not JSON becomes an empty list, so `quantos` then gives 0.
    Json pedidos() { return ler_json(trocar("GET", "/_falso/pedidos", "")).value_or(Json::array()); }
    Json tokens() { return ler_json(trocar("GET", "/_falso/tokens", "")).value_or(Json::array()); }
    // Quantos pedidos a API recebeu com esse método e caminho.
    std::size_t quantos(const std::string& metodo, const std::string& caminho) {
        std::size_t n = 0;
        for (const auto& p : pedidos())
            if (p["metodo"] == metodo && p["caminho"] == caminho) ++n;
        return n;
    }

private:
    static std::size_t juntar(char* d, std::size_t, std::size_t n, void* s) {
        // Returning less than `n` would make curl abort the transfer.
        static_cast<std::string*>(s)->append(d, n);
        return n;
    }
    std::string trocar(const std::string& metodo, const std::string& caminho, const std::string& corpo) {
        std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
        std::string resposta;
        std::string endereco = url() + caminho;
        curl_easy_setopt(c.get(), CURLOPT_URL, endereco.c_str());
        curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, metodo.c_str());
        curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 30000L);
        if (metodo == "POST") {
            // curl keeps only the pointer: `corpo` must last until `curl_easy_perform` returns.
            curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, corpo.c_str());
            curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
        }
        curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, juntar);
        curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &resposta);
        auto r = curl_easy_perform(c.get());
        EXPECT_EQ(r, CURLE_OK) << "controle do falso-vastel: " << curl_easy_strerror(r);
        return resposta;
    }

    // Null when the child did not start; the destructor tests it.
    std::unique_ptr<plataforma::Processo> processo_;
    plataforma::Descritor entrada_;
    std::uint16_t porta_ = 0;
};

}  // namespace uvo::teste
