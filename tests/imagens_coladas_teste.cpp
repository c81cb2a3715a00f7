// Imagens coladas: cabeçalho ilegível, nomes já ocupados no mesmo milissegundo, o caminho pelo
// despachante até a pasta de trabalho, e a limpeza pelo limite exato de sete dias.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "apoio/casa_temporaria.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "comum/tempo.hpp"
#include "lib/abas/abas.hpp"
#include "lib/aplicacao/despachante.hpp"

using namespace uvo;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;
using uvo::teste::PastaTemporaria;
namespace fs = std::filesystem;

namespace {

// The refused type is inserted as received, so an empty one leaves "imagem : use". The text must
// match the message from salvar_imagem character for character.
std::string aviso_de_tipo(const std::string& t) {
    return "o claude não aceita imagem " + t + ": use PNG, JPG, GIF ou WebP";
}

// Muda a hora da última escrita para `segundos` atrás (negativo: no futuro).
void envelhecer(const fs::path& p, long segundos) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value. AT_SYMLINK_NOFOLLOW would change a link itself and not its target. A failed ASSERT
    // here leaves only this helper, not the calling test.
    struct timespec tempos[2];
    ::clock_gettime(CLOCK_REALTIME, &tempos[0]);
    tempos[0].tv_sec -= segundos;
    tempos[1] = tempos[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), tempos, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Carries the reply from the dispatcher's callback to the waiting test. The mutex guards r, which
// stays empty until the callback fills it.
struct Resposta {
    std::mutex m;
    std::condition_variable cv;
    std::optional<plataforma::Resposta> r;
    plataforma::Resposta esperar() {
        std::unique_lock lk(m);
        // The predicate covers a reply that arrived before the wait began as well as spurious
        // wakeups. After 10 seconds without one, the caller gets an error reply, so the test fails
        // and does not hang.
        cv.wait_for(lk, std::chrono::seconds(10), [&] { return r.has_value(); });
        return r.value_or(plataforma::Resposta::de_erro("<sem resposta>"));
    }
};

}  // namespace

TEST(Imagens, CabecalhoIlegivelContaComoVazio) {
    PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    // The explicit length of 10 keeps the byte after the nine characters of "image/png". Without
    // it the last string would stop at the NUL and become a plain, accepted "image/png".
    const std::string ilegiveis[] = {std::string("image/png\x01", 10), "image/pn\xC3\xA7", std::string("image/png\0", 10)};
    for (const auto& t : ilegiveis) {
        auto r = abas::salvar_imagem(false, "a", t, pasta);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), aviso_de_tipo(""));
    }
    // Tab é ASCII visível para o cabeçalho: repetido como veio.
    auto r = abas::salvar_imagem(false, "a", "image/png\t", pasta);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), aviso_de_tipo("image/png\t"));
    // Refusals come before any disk work, so the folder itself must not have been created.
    EXPECT_FALSE(fs::exists(pasta));
}

TEST(Imagens, NomesOcupadosGanhamSufixo) {
    PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    fs::create_directories(pasta);
    // Ocupa os nomes dos próximos 3 segundos: toda gravação agora cai num nome já usado.
    const std::uint64_t agora = agora_ms();
    // The names start at the instant read before this loop, so writing the 3000 files uses up part
    // of the window. The saves below must fall before agora + 3000 to meet a taken name.
    for (std::uint64_t t = agora; t < agora + 3000; ++t) gravar(pasta / ("colada-" + std::to_string(t) + ".png"), "velha");
    std::set<std::string> caminhos;
    for (int i = 0; i < 20; ++i) {
        std::string bytes = "imagem " + std::to_string(i);
        auto r = abas::salvar_imagem(false, bytes, "image/png", pasta);
        ASSERT_TRUE(r) << r.error();
        // insert reports false for a path already in the set, which would mean two saves shared
        // one file.
        EXPECT_TRUE(caminhos.insert(*r).second) << *r;
        EXPECT_EQ(ler_tudo(*r), bytes);
        EXPECT_NE(r->find(".png"), std::string::npos);
        // "colada-" takes positions 0 to 6, so the search from 7 skips its hyphen and finds only a
        // second one, placed after the timestamp.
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
    // The type travels as the "Tipo" header and the image as raw bytes. The callback holds resp by
    // reference, so resp has to be alive when the reply comes.
    auto chamada = plataforma::Chamada::com_bytes("salvar_imagem", std::string("\x89PNG", 4), {{"Tipo", "image/png"}},
                                                  [&](plataforma::Resposta r) {
                                                      std::lock_guard lk(resp.m);
                                                      resp.r = std::move(r);
                                                      resp.cv.notify_all();
                                                  });
    ASSERT_TRUE(aplicacao::despachar_comando(app, chamada));
    auto r = resp.esperar();
    // Checked before parsing, so that a refusal shows its message and not a JSON failure.
    ASSERT_EQ(r.tipo, plataforma::Resposta::Tipo::json) << r.conteudo;
    // The reply is a JSON string, so it must be parsed to remove the quotes and escapes before it
    // can serve as a path.
    auto caminho = ler_json(r.conteudo);
    ASSERT_TRUE(caminho && caminho->is_string());
    fs::path p = caminho->get<std::string>();
    EXPECT_EQ(p.parent_path(), casa.trabalho() / "imagens");
    EXPECT_EQ(ler_tudo(p), std::string("\x89PNG", 4));
    struct stat st {};
    ASSERT_EQ(::stat(p.parent_path().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0700 leaves the folder open to its owner
    // alone.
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
    // Seven days are 604800 seconds and this file is 604860 old, just past the limit. The six-day
    // file marks the side that is kept.
    envelhecer(pasta / "sete-dias-e-um-minuto.jpg", 7 * dia + 60);
    envelhecer(pasta / "no-futuro.gif", -dia);
    // The extension plays no part in the cleanup: age alone condemns this .txt.
    envelhecer(pasta / "qualquer-nome.txt", 30 * dia);
    envelhecer(pasta / "velha" / "dentro.png", 30 * dia);
    // The folder is aged last because creating an entry inside it refreshes its modification time.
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
