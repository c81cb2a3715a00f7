// Imagens coladas: as conferências na ordem e seus textos, nomes que nunca se sobrescrevem, a
// criação exclusiva e a limpeza das mais velhas que sete dias.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "apoio/casa_temporaria.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "lib/abas/abas.hpp"
#include "plataforma/arquivo_novo.hpp"

using namespace uvo;
namespace fs = std::filesystem;

namespace {

// Sets only the modification time, counted back from now on the file clock. A negative age puts it
// in the future.
void mudar_idade(const fs::path& p, std::chrono::seconds idade) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - idade);
}

}  // namespace

TEST(SalvarImagem, ConferenciasNaOrdemETextos) {
    teste::PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    // One call to salvar_imagem and its outcome. The byte count stands in for the content, which
    // the loop generates.
    struct Caso {
        bool json;
        std::size_t tamanho;
        // nullopt stands for a missing type, which is refused with the type's place in the message
        // left blank.
        std::optional<std::string> tipo;
        std::string erro;  // vazio: grava
    };
    // Each refused row breaks a single condition, so its message can come from one check only. The
    // size limit is inclusive: maximo_da_imagem passes and one byte more fails. Types match
    // exactly, with no trimming or case folding, and image/jpg is refused while image/jpeg is
    // accepted.
    const Caso casos[] = {
        {true, 1, "image/png", "esperava os bytes da imagem"},
        {false, 0, "image/png", "imagem vazia ou maior que 20 MB"},
        {false, abas::maximo_da_imagem + 1, "image/png", "imagem vazia ou maior que 20 MB"},
        {false, 1, "image/PNG", "o claude não aceita imagem image/PNG: use PNG, JPG, GIF ou WebP"},
        {false, 1, "image/jpg", "o claude não aceita imagem image/jpg: use PNG, JPG, GIF ou WebP"},
        {false, 1, std::nullopt, "o claude não aceita imagem : use PNG, JPG, GIF ou WebP"},
        {false, 1, " image/png", "o claude não aceita imagem  image/png: use PNG, JPG, GIF ou WebP"},
        {false, abas::maximo_da_imagem, "image/png", ""},
        {false, 1, "image/jpeg", ""},
        {false, 1, "image/gif", ""},
        {false, 1, "image/webp", ""},
    };
    for (const auto& c : casos) {
        // The bytes are just repeated 'a's, and the accepted rows still save: the declared type
        // decides, not the content.
        std::string bytes(c.tamanho, 'a');
        std::optional<std::string_view> tipo;
        // The view points into the string held by the table row, which outlives the call.
        if (c.tipo) tipo = *c.tipo;
        auto r = abas::salvar_imagem(c.json, bytes, tipo, pasta);
        if (!c.erro.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.erro);
            // A refused row has no path, so the file checks below do not apply to it.
            continue;
        }
        ASSERT_TRUE(r.has_value()) << r.error();
        fs::path p = *r;
        EXPECT_EQ(p.parent_path(), pasta);
        EXPECT_TRUE(p.filename().string().starts_with("colada-"));
        EXPECT_EQ(fs::file_size(p), c.tamanho);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        // The saved image is readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // As recusas não gravam nada: só as quatro que passaram.
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta), fs::directory_iterator()), 4);
}

TEST(SalvarImagem, MesmoMilissegundoNuncaSobrescreve) {
    teste::PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    std::set<std::string> caminhos;
    // No names are taken beforehand here: the quick repetition is what can put several saves in
    // one millisecond. Each path must be new and hold its own number.
    for (int i = 0; i < 50; ++i) {
        auto r = abas::salvar_imagem(false, std::to_string(i), "image/png", pasta);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(caminhos.insert(*r).second);
        EXPECT_EQ(teste::ler_tudo(*r), std::to_string(i));
    }
}

TEST(ArquivoNovo, NuncaSobrescreveNemSegueLink) {
    teste::PastaTemporaria tmp;
    fs::path alvo = tmp / "alvo";
    teste::gravar(alvo, "intacto");
    // A taken name is a normal result, ja_existe, and not an error, so a caller can tell it apart
    // and try another name.
    EXPECT_EQ(plataforma::criar_arquivo_novo(alvo, "novo").value(), plataforma::Criacao::ja_existe);
    EXPECT_EQ(teste::ler_tudo(alvo), "intacto");
    fs::path link = tmp / "link";
    fs::create_symlink(alvo, link);
    // The link's own name counts as taken, and the file it points to must keep its content.
    EXPECT_EQ(plataforma::criar_arquivo_novo(link, "novo").value(), plataforma::Criacao::ja_existe);
    EXPECT_EQ(teste::ler_tudo(alvo), "intacto");
    fs::path livre = tmp / "livre";
    EXPECT_EQ(plataforma::criar_arquivo_novo(livre, "abc").value(), plataforma::Criacao::criado);
    EXPECT_EQ(teste::ler_tudo(livre), "abc");
    // The missing parent folder is not created. The call returns an error ending in the system
    // code, where 2 is ENOENT.
    auto r = plataforma::criar_arquivo_novo(tmp / "nao-existe" / "a", "a");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().ends_with("(os error 2)"));
}

TEST(LimparImagens, SoArquivosMaisVelhosQueSeteDias) {
    teste::PastaTemporaria tmp;
    fs::path pasta = tmp / "imagens";
    using namespace std::chrono_literals;
    teste::gravar(pasta / "velha.png", "v");
    teste::gravar(pasta / "nova.png", "n");
    teste::gravar(pasta / "futuro.png", "f");
    teste::gravar(pasta / "sub" / "dentro.png", "d");
    // 8 * 24h is 192 hours, past the 168 of seven days; the 144 hours of nova.png fall short.
    mudar_idade(pasta / "velha.png", 8 * 24h);
    mudar_idade(pasta / "nova.png", 6 * 24h);
    mudar_idade(pasta / "futuro.png", -24h);
    mudar_idade(pasta / "sub" / "dentro.png", 30 * 24h);
    // Both the folder and its file are past the limit, so their survival shows that the cleanup
    // neither removes nor enters subfolders.
    mudar_idade(pasta / "sub", 30 * 24h);
    abas::limpar_imagens(pasta);
    EXPECT_FALSE(fs::exists(pasta / "velha.png"));
    EXPECT_TRUE(fs::exists(pasta / "nova.png"));
    EXPECT_TRUE(fs::exists(pasta / "futuro.png"));
    EXPECT_TRUE(fs::exists(pasta / "sub" / "dentro.png"));

    fs::path sem = tmp / "sem";
    // A folder that does not exist must be tolerated without an exception, and the cleanup must
    // not create it.
    abas::limpar_imagens(sem);
    EXPECT_FALSE(fs::exists(sem));
}
