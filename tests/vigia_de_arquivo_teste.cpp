// O vigia de um arquivo que outro processo regrava: vê a troca por renomear (a gravação atômica),
// a escrita no lugar quando ela acaba e a remoção, nada dos outros arquivos da pasta; e o vigia das
// preferências avisa a página do que outro processo gravou, não do que este acabou de gravar.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "apoio/casa_temporaria.hpp"
#include "comum/arquivo.hpp"
#include "comum/eventos.hpp"
#include "lib/aplicacao/comandos_preferencias.hpp"
#include "plataforma/vigia_de_arquivo.hpp"

namespace fs = std::filesystem;
using namespace uvo;
using namespace std::chrono_literals;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;

namespace {

// O que cada aviso viu, guardado na ordem; o teste espera por um valor.
struct Vistos {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lista;
    void por(std::string v) {
        {
            std::lock_guard g(m);
            lista.push_back(std::move(v));
        }
        cv.notify_all();
    }
    bool esperar(const std::function<bool(const std::vector<std::string>&)>& cond, std::chrono::seconds prazo = 60s) {
        std::unique_lock g(m);
        return cv.wait_for(g, prazo, [&] { return cond(lista); });
    }
    std::vector<std::string> copia() {
        std::lock_guard g(m);
        return lista;
    }
};

// Os vistos sem as repetições seguidas (uma mudança pode render mais de um aviso).
std::vector<std::string> sem_repetir(const std::vector<std::string>& v) {
    std::vector<std::string> r;
    for (const auto& x : v)
        if (r.empty() || r.back() != x) r.push_back(x);
    return r;
}

struct EmissorGuardado : Emissor {
    Vistos vistos;
    std::expected<void, std::string> emitir(std::string_view nome, std::string_view json) override {
        vistos.por(std::string(nome) + " " + std::string(json));
        return {};
    }
};

}  // namespace

TEST(VigiaDeArquivo, VeATrocaAEscritaNoLugarEARemocaoSoDoArquivoVigiado) {
    CasaTemporaria casa;
    const fs::path pasta = casa.raiz() / "dados";
    fs::create_directories(pasta);
    const fs::path alvo = pasta / "preferencias.json";
    Vistos vistos;
    // Cada aviso lê o arquivo naquele momento: um aviso de outro arquivo da pasta, que viesse antes
    // dos do vigiado, apareceria como "ausente" no começo.
    auto vigia = plataforma::VigiaDeArquivo::vigiar(
        alvo, [&] { vistos.por(fs::exists(alvo) ? ler_tudo(alvo) : std::string("ausente")); });
    ASSERT_TRUE(vigia) << vigia.error();

    gravar(pasta / "outro.json", "x");
    ASSERT_TRUE(gravar_atomico(pasta / "outro.json", "y", pasta / "outro.json.tmp"));
    ASSERT_TRUE(gravar_atomico(alvo, "1", pasta / "preferencias.json.tmp"));
    ASSERT_TRUE(vistos.esperar([](const auto& l) { return !l.empty() && l.back() == "1"; })) << testing::PrintToString(vistos.copia());
    {
        std::ofstream f(alvo, std::ios::trunc);
        f << "2";
    }
    ASSERT_TRUE(vistos.esperar([](const auto& l) { return !l.empty() && l.back() == "2"; })) << testing::PrintToString(vistos.copia());
    fs::remove(alvo);
    ASSERT_TRUE(vistos.esperar([](const auto& l) { return !l.empty() && l.back() == "ausente"; }))
        << testing::PrintToString(vistos.copia());
    EXPECT_EQ(sem_repetir(vistos.copia()), (std::vector<std::string>{"1", "2", "ausente"}));
    // Parar junta a thread do vigia (o teste não fica preso aqui).
    vigia = std::unexpected(std::string());
}

// O vigia das preferências: a gravação deste processo não volta como aviso (a página já tem o que
// ela devolveu); a de outro processo (o arquivo trocado por outro) volta.
TEST(VigiaDeArquivo, PreferenciasAvisamSoOQueOutroProcessoGravou) {
    CasaTemporaria casa;
    const fs::path caminho = aplicacao::caminho_das_preferencias();
    EmissorGuardado emissor;
    auto vigia = aplicacao::vigiar_preferencias(emissor, caminho);
    ASSERT_TRUE(vigia) << vigia.error();
    ASSERT_TRUE(fs::is_directory(caminho.parent_path()));

    ASSERT_TRUE(aplicacao::gravar_preferencias(caminho, Json{{"uvo.c", "1"}}));
    // Um aviso que não deve vir: espera um prazo curto (sob carga, ele só fica mais fraco).
    EXPECT_FALSE(emissor.vistos.esperar([](const auto& l) { return !l.empty(); }, 2s)) << testing::PrintToString(emissor.vistos.copia());

    // Outro processo grava (a mesma troca por renomear, sem passar por este).
    ASSERT_TRUE(gravar_atomico(caminho, "{\"uvo.c\": \"2\"}\n", fs::path(caminho.native() + ".outro")));
    ASSERT_TRUE(emissor.vistos.esperar([](const auto& l) { return !l.empty(); }));
    for (const auto& v : sem_repetir(emissor.vistos.copia())) EXPECT_EQ(v, "preferencias-mudaram null");
}
