// Imagens coladas: limites do tamanho, os quatro tipos e seus textos, nomes que nunca se
// sobrescrevem no mesmo milissegundo, e a limpeza das que têm mais de 7 dias.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "apoio/casa_temporaria.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "comum/tempo.hpp"
#include "lib/abas/imagens.hpp"
#include "lib/aplicacao/despachante.hpp"

using namespace uvo;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;
using uvo::teste::PastaTemporaria;
namespace fs = std::filesystem;

namespace {

std::string aviso_de_tipo(const std::string& t) {
    return "o claude não aceita imagem " + t + ": use PNG, JPG, GIF ou WebP";
}

// Muda a hora da última escrita para `segundos` atrás (negativo: no futuro).
void envelhecer(const fs::path& p, long segundos) {
    struct timespec tempos[2];
    ::clock_gettime(CLOCK_REALTIME, &tempos[0]);
    tempos[0].tv_sec -= segundos;
    tempos[1] = tempos[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), tempos, AT_SYMLINK_NOFOLLOW), 0) << p;
}

struct Resposta {
    std::mutex m;
    std::condition_variable cv;
    std::optional<plataforma::Resposta> r;
    plataforma::Resposta esperar() {
        std::unique_lock lk(m);
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return r.has_value(); });
        return r.value_or(plataforma::Resposta::de_erro("<sem resposta>"));
    }
};

}  // namespace

TEST(Imagens, TamanhosTiposEOsTextosDaRecusa) {
    PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    const std::string limite(abas::maximo_da_imagem, 'x');
    ASSERT_EQ(limite.size(), 20971520u);
    struct Caso {
        bool json;
        std::string bytes;
        std::optional<std::string> tipo;
        std::string erro;  // vazio: grava
        std::string extensao;
    };
    const std::vector<Caso> casos = {
        {false, limite, "image/png", "", ".png"},
        {false, limite + "y", "image/png", "imagem vazia ou maior que 20 MB", ""},
        {false, "", "image/png", "imagem vazia ou maior que 20 MB", ""},
        {false, "a", "image/jpeg", "", ".jpg"},
        {false, "a", "image/gif", "", ".gif"},
        {false, "a", "image/webp", "", ".webp"},
        {false, "a", "image/PNG", aviso_de_tipo("image/PNG"), ""},
        {false, "a", "image/jpg", aviso_de_tipo("image/jpg"), ""},
        {false, "a", " image/png", aviso_de_tipo(" image/png"), ""},
        {false, "a", std::nullopt, aviso_de_tipo(""), ""},
        {false, "a", std::string("image/png\x01", 10), aviso_de_tipo(""), ""},
        {false, "a", "image/pn\xC3\xA7", aviso_de_tipo(""), ""},
        // Os testes na ordem: JSON vem antes do tamanho, o tamanho antes do tipo.
        {true, "", "image/png", "esperava os bytes da imagem", ""},
        {false, "", "image/bmp", "imagem vazia ou maior que 20 MB", ""},
    };
    for (const auto& c : casos) {
        std::optional<std::string_view> tipo;
        if (c.tipo) tipo = *c.tipo;
        auto r = abas::salvar_imagem(c.json, c.bytes, tipo, pasta);
        if (c.erro.empty()) {
            ASSERT_TRUE(r) << r.error();
            fs::path p = *r;
            EXPECT_EQ(p.parent_path(), pasta);
            EXPECT_EQ(p.extension(), c.extensao);
            EXPECT_EQ(p.filename().string().rfind("colada-", 0), 0u) << p;
            EXPECT_EQ(fs::file_size(p), c.bytes.size());
            struct stat st {};
            ASSERT_EQ(::stat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        } else {
            ASSERT_FALSE(r) << c.erro;
            EXPECT_EQ(r.error(), c.erro);
        }
    }
    // Só as quatro que passaram estão na pasta.
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(pasta)) ++n;
    EXPECT_EQ(n, 4u);
}

TEST(Imagens, MesmoMilissegundoNuncaSobrescreve) {
    PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    fs::create_directories(pasta);
    // Ocupa os nomes dos próximos 3 segundos: toda gravação agora cai num nome já usado.
    const std::uint64_t agora = agora_ms();
    for (std::uint64_t t = agora; t < agora + 3000; ++t) gravar(pasta / ("colada-" + std::to_string(t) + ".png"), "velha");
    std::set<std::string> caminhos;
    for (int i = 0; i < 20; ++i) {
        std::string bytes = "imagem " + std::to_string(i);
        auto r = abas::salvar_imagem(false, bytes, "image/png", pasta);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(caminhos.insert(*r).second) << *r;
        EXPECT_EQ(ler_tudo(*r), bytes);
        EXPECT_NE(r->find(".png"), std::string::npos);
        EXPECT_NE(fs::path(*r).stem().string().find('-', 7), std::string::npos) << *r;  // ganhou sufixo
    }
    // As antigas continuam intactas.
    EXPECT_EQ(ler_tudo(pasta / ("colada-" + std::to_string(agora) + ".png")), "velha");
    // Tipos diferentes no mesmo milissegundo separam-se pela extensão.
    auto a = abas::salvar_imagem(false, "g", "image/gif", pasta);
    auto b = abas::salvar_imagem(false, "w", "image/webp", pasta);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
}

TEST(Imagens, PeloDespachanteNaPastaDeTrabalho) {
    CasaTemporaria casa;
    aplicacao::Aplicacao app;
    Resposta resp;
    auto chamada = plataforma::Chamada::com_bytes("salvar_imagem", std::string("\x89PNG", 4), {{"Tipo", "image/png"}},
                                                  [&](plataforma::Resposta r) {
                                                      std::lock_guard lk(resp.m);
                                                      resp.r = std::move(r);
                                                      resp.cv.notify_all();
                                                  });
    ASSERT_TRUE(aplicacao::despachar_comando(app, chamada));
    auto r = resp.esperar();
    ASSERT_EQ(r.tipo, plataforma::Resposta::Tipo::json) << r.conteudo;
    auto caminho = ler_json(r.conteudo);
    ASSERT_TRUE(caminho && caminho->is_string());
    fs::path p = caminho->get<std::string>();
    EXPECT_EQ(p.parent_path(), casa.trabalho() / "imagens");
    EXPECT_EQ(ler_tudo(p), std::string("\x89PNG", 4));
    struct stat st {};
    ASSERT_EQ(::stat(p.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(abas::pasta_de_imagens(), casa.trabalho() / "imagens");
}

TEST(Imagens, LimpezaApagaSoOsArquivosComMaisDeSeteDias) {
    PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    constexpr long dia = 86400;
    gravar(pasta / "oito-dias.png", "x");
    gravar(pasta / "seis-dias.png", "x");
    gravar(pasta / "sete-dias-e-um-minuto.jpg", "x");
    gravar(pasta / "no-futuro.gif", "x");
    gravar(pasta / "qualquer-nome.txt", "x");
    gravar(pasta / "velha" / "dentro.png", "x");
    envelhecer(pasta / "oito-dias.png", 8 * dia);
    envelhecer(pasta / "seis-dias.png", 6 * dia);
    envelhecer(pasta / "sete-dias-e-um-minuto.jpg", 7 * dia + 60);
    envelhecer(pasta / "no-futuro.gif", -dia);
    envelhecer(pasta / "qualquer-nome.txt", 30 * dia);
    envelhecer(pasta / "velha" / "dentro.png", 30 * dia);
    envelhecer(pasta / "velha", 30 * dia);

    abas::limpar_imagens(pasta);

    EXPECT_FALSE(fs::exists(pasta / "oito-dias.png"));
    EXPECT_TRUE(fs::exists(pasta / "seis-dias.png"));
    EXPECT_FALSE(fs::exists(pasta / "sete-dias-e-um-minuto.jpg"));
    EXPECT_TRUE(fs::exists(pasta / "no-futuro.gif"));
    EXPECT_FALSE(fs::exists(pasta / "qualquer-nome.txt"));
    // Subpasta velha fica, com o que tem dentro.
    EXPECT_TRUE(fs::exists(pasta / "velha" / "dentro.png"));
}

TEST(Imagens, LimpezaSemPastaNaoCriaNada) {
    PastaTemporaria tmp;
    abas::limpar_imagens(tmp / "imagens");
    EXPECT_FALSE(fs::exists(tmp / "imagens"));
}
