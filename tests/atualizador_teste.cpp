// O atualizador contra um servidor HTTPS de verdade em 127.0.0.1, com chaves geradas na hora pela
// ferramenta de lançamento: versões, progresso, assinaturas (antes de abrir o pacote), pacote
// ruim, instalação por troca, o início da versão nova e o que acontece com `encerrando` e com as
// sessões a reabrir.
#include <gtest/gtest.h>

#include <fstream>
#include <stdlib.h>
#include <zip.h>

#include <regex>
#include <thread>

#include "apoio/memoria.hpp"
#include "apoio/aba_de_teste.hpp"
#include "apoio/casa_temporaria.hpp"
#include "apoio/coletores.hpp"
#include "apoio/pasta_temporaria.hpp"
#include "apoio/rodar_programa.hpp"
#include "apoio/servidor_https.hpp"
#include "lib/abas/abas.hpp"
#include "lib/assinatura/assinatura.hpp"
#include "lib/aplicacao/atualizador.hpp"
#include "lib/aplicacao/comandos_retomar.hpp"
#include "lib/aplicacao/encerramento.hpp"
#include "plataforma/arvore.hpp"

using namespace uvo;
using namespace uvo::aplicacao;
using namespace std::chrono_literals;
using uvo::teste::CasaTemporaria;
using uvo::teste::gravar;
using uvo::teste::ler_tudo;
using uvo::teste::PastaTemporaria;
namespace fs = std::filesystem;
namespace ms = uvo::minisign;

namespace {

// Tests get their keys, packages and manifests by running this built program, not by calling its
// code. SetUp stops the test at once when the binary is not there.
const fs::path lancamento = fs::path(UVO_BINARIOS) / "uvo-p3-lancamento";

// The shebang and the final newline are added here, so the body "echo velho" becomes
// "#!/bin/sh\necho velho\n", which is the exact text the checks compare against. Owner permissions
// come after the write because the tests run these scripts as programs.
void gravar_script(const fs::path& p, const std::string& corpo) {
    gravar(p, "#!/bin/sh\n" + corpo + "\n");
    fs::permissions(p, fs::perms::owner_all);
}

teste::Rodada ferramenta(std::vector<std::string> args) { return teste::rodar(lancamento, std::move(args)); }

// The guard is built with no argument, so the flag it reads belongs to the whole process and not
// to an Aplicacao. It is released when this function returns, before the caller looks at the
// value.
bool encerrando_agora() {
    GuardaEncerrando g;
    return g.encerrando();
}

void limpar_encerrando() {
    GuardaEncerrando g;
    g.definir(false);
}

// Fills in two fields and leaves the others at their defaults. Two calls with the same folder
// therefore compare equal, which the checks on the stored lists rely on.
abas::SessaoRetomar sessao(std::string pasta) {
    abas::SessaoRetomar s;
    s.conta = "principal";
    s.pasta = std::move(pasta);
    return s;
}

// Chaves, pacote e manifesto de uma versão, feitos pela ferramenta; a instalação velha ao lado.
class Atualizacao : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(srv.erro().empty()) << srv.erro();
        ASSERT_TRUE(fs::exists(lancamento)) << lancamento;
        // The tool writes both key files and prints the embedded form of the public key as its
        // first output line, which is cut out just below. The test stops here if the tool fails,
        // because nothing after this works without keys.
        auto r = ferramenta({"chaves", (tmp / "chave").string(), (tmp / "chave.pub").string()});
        ASSERT_EQ(r.codigo, 0) << r.erro;
        chave_embutida = r.saida.substr(0, r.saida.find('\n'));
        ASSERT_EQ(chave_embutida.size(), 152u);
        // The same secret key the tool uses, now held in memory. Tests that build their own
        // packages sign with it, and the configured public key accepts the result.
        secreta = *ms::ler_chave_secreta(ler_tudo(tmp / "chave"));

        instalacao = tmp / "instalacao";
        gravar_instalacao_velha();

        config.manifesto = srv.endereco("/uvo/latest.json");
        config.chave_publica = chave_embutida;
        config.versao_atual = "1.0.0";
        // The test server's own certificate has to be given as an authority. Without it procurar
        // fails while connecting, as ErrosDeProcurarEBaixar shows by clearing this field.
        config.autoridades = srv.certificado();
        config.instalacao = instalacao;
        config.pausa_antes_de_instalar = 10ms;
        config.prazo_de_conexao = 5000ms;
        config.parado_no_maximo = 10s;
        // Stands in for starting the new version: runs the program to its end, keeps its path and
        // output, and turns a non-zero exit into an error. A program that ended without an exit
        // code is reported as -1. If this were left unset, the new program would take the place of
        // the test process itself. The lambda holds `this`, so copies of the config must not
        // outlive the fixture.
        config.iniciar = [this](const fs::path& programa) -> std::expected<void, std::string> {
            iniciado = programa;
            auto r = teste::rodar(programa, {});
            saida_do_iniciado = r.saida;
            if (r.codigo != 0) return std::unexpected("saiu com " + std::to_string(r.codigo.value_or(-1)));
            return {};
        };
    }
    // A successful install leaves the flag on, and the flag outlives the test. Without this the
    // next test would begin with session writing already switched off.
    void TearDown() override { limpar_encerrando(); }

    // A versão 1.0.0 instalada, do zero (sem o preparo de uma atualização anterior).
    void gravar_instalacao_velha() {
        fs::remove_all(instalacao);
        // After a successful install this folder holds the old version, so a test that installs
        // more than once must clear it as well as the installation.
        fs::remove_all(preparo());
        gravar_script(instalacao / "uvo-p3", "echo velho");
        gravar_script(instalacao / "uvo-p3-ferramenta", "echo ferramenta velha");
        gravar_script(instalacao / "uvo-p3-guardiao", "echo guardiao velho");
        // Belongs to no package. It has to survive the swap, whether the install succeeds or is
        // undone.
        gravar(instalacao / "outro.txt", "fica");
    }

    // Um zip feito à mão (sem os modos Unix das entradas); `link`: a entrada uvo-p3 marcada como link.
    std::string zip_a_mao(const std::vector<std::pair<std::string, std::string>>& entradas, bool link = false) {
        fs::path p = tmp / "manual.zip";
        // ZIP_EXCL makes zip_open fail when the file already exists, and several tests call this
        // helper more than once with the same path.
        fs::remove(p);
        int erro = 0;
        zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_EXCL, &erro);
        for (const auto& [nome, corpo] : entradas) {
            // The last argument, 0, tells libzip that it does not own the buffer. The bytes are
            // read later, in zip_close, so the strings in `entradas` must stay alive until then.
            // The loop binds references to the caller's vector and not to copies, which keeps them
            // valid.
            zip_source_t* s = zip_source_buffer(z, corpo.data(), corpo.size(), 0);
            zip_int64_t i = zip_file_add(z, nome.c_str(), s, 0);
            // With the Unix system chosen, the file mode sits in the upper 16 bits of the external
            // attributes. Octal 0120777 is 0xA1FF, a symbolic link with mode 777, and shifted it
            // becomes 0xA1FF0000. The entry's content then plays the part of the link target.
            if (link && nome == "uvo-p3")
                zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(0120777) << 16);
        }
        // libzip writes the archive to disk here, so the file can be read back only after this
        // call.
        zip_close(z);
        return ler_tudo(p);
    }

    // Empacota e assina a versão com a ferramenta; publica o manifesto e o pacote no servidor.
    std::string publicar(const std::string& versao, teste::RespostaDeTeste modelo = {}, const std::string& notas = "notas") {
        fs::path novo = tmp / ("v" + versao);
        gravar_script(novo / "uvo-p3", "echo \"uvo-p3 " + versao + "\"");
        gravar_script(novo / "uvo-p3-ferramenta", "echo \"ferramenta " + versao + "\"");
        gravar_script(novo / "uvo-p3-guardiao", "echo \"guardiao " + versao + "\"");
        fs::path pacote = tmp / ("uvo-p3-" + versao + ".zip");
        fs::remove(pacote);
        auto e = ferramenta({"empacotar", pacote.string(), (novo / "uvo-p3").string(), (novo / "uvo-p3-ferramenta").string(),
                             (novo / "uvo-p3-guardiao").string()});
        EXPECT_EQ(e.codigo, 0) << e.erro;
        fs::path manifesto = tmp / ("latest-" + versao + ".json");
        auto a = ferramenta({"assinar", "--chave", (tmp / "chave").string(), "--versao", versao, "--endereco",
                             srv.endereco("/pacotes/" + pacote.filename().string()), "--notas", notas, pacote.string(),
                             manifesto.string()});
        EXPECT_EQ(a.codigo, 0) << a.erro;
        std::string bytes = ler_tudo(pacote);
        modelo.corpo = bytes;
        // The manifest signed above points at this path. A test can publish first and then
        // redefine the same path, for example /pacotes/uvo-p3-2.0.0.zip, to serve something else
        // under a valid manifest.
        srv.definir("/pacotes/" + pacote.filename().string(), modelo);
        srv.definir("/uvo/latest.json", {200, ler_tudo(manifesto)});
        return bytes;
    }

    // Um manifesto feito à mão para a versão, com a assinatura dada (o texto .minisig).
    void manifesto_manual(const std::string& versao, const std::string& minisig, const std::string& pacote_servido) {
        JsonOrdenado m = JsonOrdenado::object();
        m["versao"] = versao;
        JsonOrdenado p = JsonOrdenado::object();
        p["endereco"] = srv.endereco("/manual.zip");
        // The manifest carries the whole .minisig text in base64. Even the text "não é assinatura"
        // is therefore valid base64, and it is refused later, when the signature itself is read.
        p["assinatura"] = ms::para_base64(minisig);
        m["plataformas"][plataforma_deste_sistema()] = p;
        srv.definir("/uvo/latest.json", {200, escrever_compacto(m)});
        srv.definir("/manual.zip", {200, pacote_servido});
    }

    // Compares bytes with what gravar_instalacao_velha writes, so the two must change together.
    void instalacao_intacta() {
        EXPECT_EQ(ler_tudo(instalacao / "uvo-p3"), "#!/bin/sh\necho velho\n");
        EXPECT_EQ(ler_tudo(instalacao / "uvo-p3-ferramenta"), "#!/bin/sh\necho ferramenta velha\n");
        EXPECT_EQ(ler_tudo(instalacao / "uvo-p3-guardiao"), "#!/bin/sh\necho guardiao velho\n");
        EXPECT_EQ(ler_tudo(instalacao / "outro.txt"), "fica");
    }
    // A hidden sibling of the installation: for tmp/instalacao it is tmp/.instalacao.atualizacao.
    // The tests expect it to be gone after a refused or undone install, and to hold the old
    // version after a successful one.
    fs::path preparo() const { return tmp / ".instalacao.atualizacao"; }

    // Members are built from top to bottom and destroyed in reverse, so the temporary home exists
    // before the server and the config, and outlives them.
    CasaTemporaria casa;
    PastaTemporaria tmp;
    teste::ServidorHttps srv;
    std::string chave_embutida;
    ms::ChaveSecreta secreta;
    fs::path instalacao;
    ConfigDoAtualizador config;
    // Stays empty until config.iniciar from SetUp runs, which is how tests show that no program
    // was started.
    fs::path iniciado;
    std::string saida_do_iniciado;
};

// Keeps the order in which the events were emitted. The progress checks need that, since they
// compare each event with the one before it.
std::vector<Json> eventos(const teste::ColetorDeEventos& c, const std::string& nome) {
    std::vector<Json> r;
    for (const auto& [n, j] : c.todos())
        if (n == nome) r.push_back(*ler_json(j));
    return r;
}

}  // namespace

TEST(Versoes, PrecedenciaDoSemVer) {
    for (const char* ok : {"1.4.0", "0.0.0", "1.4.0-beta.2", "10.20.30+build.7", "1.0.0-rc.1+x-y"})
        EXPECT_TRUE(ler_versao(ok)) << ok;
    // The refused forms cover a missing or extra number, a leading zero (also in a numeric
    // pre-release part, 1.4.0-01), empty pre-release or build parts, letters, signs and
    // surrounding spaces.
    for (const char* ruim : {"", "1.4", "1.4.0.1", "v1.4.0", "01.4.0", "1.4.0-", "1.4.0-a..b", "1.4.0-01", "1.4.0+",
                             "1.4.x", "-1.0.0", " 1.0.0", "1.0.0 "})
        EXPECT_FALSE(ler_versao(ruim)) << ruim;
    // Em ordem crescente; o build não conta.
    const char* ordem[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
    // Compares neighbours in both directions, so a comparison that is right one way and wrong the
    // other fails. The list includes the less obvious steps: numeric parts come before words
    // (alpha.1 < alpha.beta), numbers compare by value and not as text (beta.2 < beta.11), and a
    // release comes after its own candidates.
    for (std::size_t i = 0; i + 1 < std::size(ordem); ++i) {
        EXPECT_LT(comparar_versoes(*ler_versao(ordem[i]), *ler_versao(ordem[i + 1])), 0) << ordem[i];
        EXPECT_GT(comparar_versoes(*ler_versao(ordem[i + 1]), *ler_versao(ordem[i])), 0) << ordem[i];
    }
    EXPECT_EQ(comparar_versoes(*ler_versao("1.2.3+a"), *ler_versao("1.2.3+b")), 0);
}

TEST(Progresso, PrimeiroPedacoECadaPercentualInteiro) {
    struct Caso {
        std::vector<std::size_t> pedacos;
        std::optional<std::uint64_t> total;
        std::vector<std::uint64_t> anunciados;  // `baixado` de cada evento
    };
    // In the first case the running sums are 1, 6, 10, 90, 100 and 1000 of 1000. The 1 is
    // announced because it is the first piece, the 6 stays silent because it is still 0%, and the
    // others reach 1%, 9%, 10% and 100%. With no usable total there is no percentage to compare,
    // so just the first piece is announced.
    const std::vector<Caso> casos = {
        {{1, 5, 4, 80, 10, 900}, 1000, {1, 10, 90, 100, 1000}},
        {{7}, 7, {7}},
        {{100, 200, 300}, std::nullopt, {100}},
        {{100, 200}, 0, {100}},  // tamanho zero conta como desconhecido
        {{3, 3, 3, 3}, 12, {3, 6, 9, 12}},
        {{50, 50, 1}, 100, {50, 100, 101}},  // o servidor mentiu: passa de 100%
    };
    for (const auto& c : casos) {
        ProgressoDoDownload p;
        std::vector<std::uint64_t> vistos;
        for (auto n : c.pedacos) {
            if (auto ev = p.pedaco(n, c.total)) {
                vistos.push_back((*ev)["baixado"].get<std::uint64_t>());
                // Tests whether a total was given, not its value. In the case with total 0 the
                // event must still carry 0, although no percentage is worked out from it.
                if (c.total)
                    EXPECT_EQ((*ev)["total"], *c.total);
                else
                    EXPECT_TRUE((*ev)["total"].is_null());
                // The text is compared and not the parsed object, because the order of the members
                // counts: `baixado` comes first.
                EXPECT_EQ(escrever_compacto(*ev).find("{\"baixado\":"), 0u);
            }
        }
        EXPECT_EQ(vistos, c.anunciados);
    }
    // Um pacote grande em pedaços de 1 byte: no máximo 101 eventos.
    ProgressoDoDownload p;
    int n = 0;
    // One percent is 50 bytes here. The first byte gives one event at 0%, then bytes 50, 100 and
    // so on up to 5000 give 100 more, hence 101.
    for (int i = 0; i < 5000; ++i) n += p.pedaco(1, 5000).has_value();
    EXPECT_EQ(n, 101);
}

TEST(Minisign, AssinaConfereERecusa) {
    auto [pub, sec] = ms::gerar_chaves();
    auto [outra_pub, outra_sec] = ms::gerar_chaves();
    const std::string dados = "o pacote";
    // The trusted comment is a list of name:value fields separated by tabs. The `versao` field is
    // the one the updater later compares with the manifest.
    std::string texto = ms::assinar(sec, dados, "timestamp:1\tfile:p.zip\tversao:2.0.0");
    auto a = ms::ler_assinatura(texto);
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->com_hash);
    EXPECT_TRUE(ms::conferir(pub, *a, dados));
    EXPECT_EQ(ms::campo_do_comentario(a->comentario_confiavel, "versao"), "2.0.0");
    EXPECT_EQ(ms::campo_do_comentario(a->comentario_confiavel, "file"), "p.zip");
    // Field names must match in full: neither a longer name nor a shorter one is taken for
    // `versao`, and a missing field gives empty text.
    EXPECT_EQ(ms::campo_do_comentario("versaox:1\tversa:2", "versao"), "");

    EXPECT_EQ(ms::conferir(pub, *a, "o pacotE").error(), "a assinatura não confere com o pacote");
    // The key id is compared before the signature, so a wrong key gets a message naming both ids
    // instead of a plain mismatch.
    EXPECT_EQ(ms::conferir(outra_pub, *a, dados).error(),
              "assinada com outra chave (" + ms::id_em_texto(pub.id) + "), não com a " + ms::id_em_texto(outra_pub.id));
    auto mudado = *a;
    // The minisign format signs the trusted comment too, together with the signature of the data.
    // Changing the version there, with the package untouched, is therefore noticed.
    mudado.comentario_confiavel = "timestamp:1\tfile:p.zip\tversao:9.0.0";
    EXPECT_EQ(ms::conferir(pub, mudado, dados).error(), "o comentário confiável da assinatura foi mudado");
    // Mesma chave com o id trocado não passa pela outra chave.
    auto outra_com_id = outra_pub;
    // The id is just a label. With the ids made equal the early id check passes, and the signature
    // itself must still refuse the other key.
    outra_com_id.id = pub.id;
    EXPECT_FALSE(ms::conferir(outra_com_id, *a, dados));

    // As formas de arquivo vão e voltam; a chave embutida tem 152 caracteres.
    EXPECT_EQ(ms::chave_publica_embutida(pub).size(), 152u);
    EXPECT_EQ(ms::ler_chave_publica_embutida(ms::chave_publica_embutida(pub))->chave, pub.chave);
    std::string sec_texto = ms::texto_da_chave_secreta(sec);
    EXPECT_EQ(ms::ler_chave_secreta(sec_texto)->chave, sec.chave);
    // Soma errada e chave com senha são recusadas.
    auto linhas = sec_texto.substr(sec_texto.find('\n') + 1);
    // `linhas` starts after the comment line, so its first line is the base64 of the key. Decoding
    // it lets the test change single bytes and build the file again.
    std::string bytes = *ms::de_base64(linhas.substr(0, linhas.find('\n')));
    std::string soma_ruim = bytes;
    // One flipped bit is enough to make the key disagree with the checksum stored beside it.
    soma_ruim[130] ^= 1;
    EXPECT_EQ(ms::ler_chave_secreta("untrusted comment: x\n" + ms::para_base64(soma_ruim) + "\n").error(),
              "a chave secreta não confere com a própria soma");
    std::string com_senha = bytes;
    // Bytes 2 and 3 name the key derivation in the minisign format, and "Sc" stands for scrypt,
    // that is, a key protected by a password. The program has no way to ask for one, so the
    // message points to a key without it.
    com_senha[2] = 'S';
    com_senha[3] = 'c';
    EXPECT_EQ(ms::ler_chave_secreta("untrusted comment: x\n" + ms::para_base64(com_senha) + "\n").error(),
              "a chave secreta tem senha: use uma sem senha (minisign -G -W)");
    // Empty text, four lines without the expected comments, and correct comments around base64
    // that decodes to just three bytes, too short for a signature.
    for (const char* ruim : {"", "x\ny\nz\nw\n", "untrusted comment: a\nAAAA\ntrusted comment: b\nAAAA\n"})
        EXPECT_FALSE(ms::ler_assinatura(ruim)) << ruim;
}

// Uses the program's default configuration instead of the fixture's, so a built-in key or address
// that does not parse fails here and not at a user's first update.
TEST(Minisign, ChaveEmbutidaNoProgramaServe) {
    auto c = config_padrao_do_atualizador();
    EXPECT_EQ(c.chave_publica.size(), 152u);
    EXPECT_TRUE(ms::ler_chave_publica_embutida(c.chave_publica));
    EXPECT_TRUE(c.exigir_versao_assinada);
    EXPECT_TRUE(c.manifesto.ends_with("/uvo/latest.json"));
    EXPECT_TRUE(Atualizador::criar(c));
}

TEST_F(Atualizacao, SemVersaoNovaProcurarDaNuloEInstalarRecusa) {
    publicar("1.0.0");
    auto p = atualizacao_procurar(config);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->is_null());
    // The published 1.0.0 is now older than the running version, since 1.0.1-rc.1 comes after
    // 1.0.0 even as a candidate. An older version counts as no update, the same as an equal one.
    config.versao_atual = "1.0.1-rc.1";
    p = atualizacao_procurar(config);
    ASSERT_TRUE(p) << p.error();
    EXPECT_TRUE(p->is_null());

    Aplicacao app;
    // The list is the set of sessions to reopen. The last argument says whether this window may
    // write it to disk; JanelaSecundariaInstalaSemGravarAsSessoes passes false.
    auto r = atualizacao_instalar(app, config, {sessao("/nova")}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "não há versão nova para instalar");
    // A lista foi trocada mesmo assim; nada mais mudou.
    EXPECT_EQ(abas::ultimas_sessoes().copiar(), (std::vector<abas::SessaoRetomar>{sessao("/nova")}));
    EXPECT_FALSE(encerrando_agora());
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "retomar.json"));
    instalacao_intacta();
}

TEST_F(Atualizacao, ProcurarDaVersaoAtualENotasNaOrdem) {
    publicar("1.1.0", {}, "conserta tudo");
    auto p = atualizacao_procurar(config);
    ASSERT_TRUE(p) << p.error();
    // Compared as text because the order of the members is part of what is checked.
    EXPECT_EQ(escrever_compacto(*p), R"({"versao":"1.1.0","atual":"1.0.0","notas":"conserta tudo"})");
    // Sem notas no manifesto: texto vazio, nunca null.
    srv.definir("/uvo/latest.json", {200, R"({"versao":"1.2.0","plataformas":{"linux-x86_64":{"endereco":"https://x","assinatura":""},"linux-aarch64":{"endereco":"https://x","assinatura":""}}})"});
    // The manifest above lists both Linux architectures, so the test runs on either. Its
    // signatures are empty and the search still succeeds: signatures are looked at when
    // installing, not when searching.
    p = atualizacao_procurar(config);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(escrever_compacto(*p), R"({"versao":"1.2.0","atual":"1.0.0","notas":""})");

    // Pelo despachante, com a configuração da aplicação.
    Aplicacao app;
    // The dispatcher takes its configuration from the application. Without this it would not ask
    // the test server.
    app.atualizador = std::make_shared<ConfigDoAtualizador>(config);
    std::optional<plataforma::Resposta> resposta;
    std::mutex m;
    std::condition_variable cv;
    // The answer arrives through a callback that may run on another thread, so it is stored under
    // the mutex and announced through the condition variable.
    ASSERT_TRUE(despachar_comando(app, plataforma::Chamada::com_json("atualizacao_procurar", Json::object(), {},
                                                                     [&](plataforma::Resposta r) {
                                                                         std::lock_guard lk(m);
                                                                         resposta = std::move(r);
                                                                         cv.notify_all();
                                                                     })));
    std::unique_lock lk(m);
    // The predicate covers an answer that came before the wait began. The 20 s limit turns a lost
    // answer into a failed assertion instead of a test that hangs.
    cv.wait_for(lk, 20s, [&] { return resposta.has_value(); });
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->conteudo, R"({"versao":"1.2.0","atual":"1.0.0","notas":""})");
}

TEST_F(Atualizacao, ErrosDeProcurarEBaixar) {
    struct Caso {
        std::string nome;
        std::function<void()> preparar;
        std::string erro;  // começo do texto
    };
    // The entries redefine the same manifest path in turn. A redirect is reported as status 302
    // and not followed. The oversized body is 2 << 20 = 2097152 bytes against a limit of 1048576.
    // A repeated member is refused instead of letting one of the two versions win.
    const std::vector<Caso> casos = {
        {"500", [&] { srv.definir("/uvo/latest.json", {500, "x"}); },
         "o servidor respondeu 500"},
        {"redirecionado", [&] { srv.definir("/uvo/latest.json", {302, "", false, 1, {}, {{"Location", "https://exemplo.com/"}}}); },
         "o servidor respondeu 302"},
        {"não é JSON", [&] { srv.definir("/uvo/latest.json", {200, "<html>"}); },
         "o manifesto da atualização é inválido: "},
        {"versão ruim", [&] { srv.definir("/uvo/latest.json", {200, R"({"versao":"2","plataformas":{}})"}); },
         "o manifesto da atualização é inválido: versão inválida: 2"},
        {"membro repetido", [&] { srv.definir("/uvo/latest.json", {200, R"({"versao":"2.0.0","versao":"3.0.0","plataformas":{}})"}); },
         "o manifesto da atualização é inválido: duplicate field `versao`"},
        {"sem esta plataforma", [&] { srv.definir("/uvo/latest.json", {200, R"({"versao":"2.0.0","plataformas":{"windows-x86_64":{}}})"}); },
         "a versão 2.0.0 não tem pacote para " + plataforma_deste_sistema()},
        {"grande demais", [&] { srv.definir("/uvo/latest.json", {200, std::string(2u << 20, ' ')}); },
         "a resposta passa de 1048576 bytes"},
    };
    for (const auto& c : casos) {
        c.preparar();
        auto r = atualizacao_procurar(config);
        ASSERT_FALSE(r) << c.nome;
        // Compares just the beginning, because for broken JSON the rest of the message comes from
        // the parser.
        EXPECT_TRUE(r.error().starts_with(c.erro)) << c.nome << ": " << r.error();
    }
    // Certificado que não é o aceito.
    publicar("2.0.0");
    // Works on a copy, so the shared configuration keeps the certificate for the download check
    // further down.
    auto sem_ca = config;
    sem_ca.autoridades.clear();
    auto r = atualizacao_procurar(sem_ca);
    ASSERT_FALSE(r);
    // Só o porquê, do libcurl: a página põe na frente "Não deu para procurar versão nova: ".
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find("não deu para"), std::string::npos) << r.error();
    // Manifesto sem https: a configuração é recusada antes de qualquer conexão.
    auto http = config;
    http.manifesto = "http://127.0.0.1:" + std::to_string(srv.porta()) + "/uvo/latest.json";
    EXPECT_EQ(atualizacao_procurar(http).error(),
              "a configuração da atualização é inválida: o manifesto precisa de https: " + http.manifesto);

    // Pacote que não existe no servidor: a falha do download, sem mexer em nada.
    srv.definir("/pacotes/uvo-p3-2.0.0.zip", {404, "não"});
    Aplicacao app;
    teste::ColetorDeEventos coletor;
    app.emissor = &coletor;
    auto i = atualizacao_instalar(app, config, {}, true);
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), "o download falhou: o servidor respondeu 404");
    EXPECT_FALSE(encerrando_agora());
    // A 404 brings no piece of the package, so there is no progress to announce. The failure also
    // comes before the sessions are written to disk.
    EXPECT_TRUE(eventos(coletor, "atualizacao-progresso").empty());
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "retomar.json"));
    instalacao_intacta();
}

TEST_F(Atualizacao, PacoteBomInstalaEAVersaoNovaComeca) {
    std::string pacote = publicar("2.0.0", {200, "", false, 40, 2ms, {}});
    // Uma aba canalizada de verdade: o gancho de antes de instalar acaba com ela.
    plataforma::Comando cmd;
    cmd.programa = "/bin/sleep";
    cmd.argumentos = {"60"};
    // The child leads its own session, so ending its process tree cannot reach the test process.
    cmd.nova_sessao = true;
    auto filho = plataforma::Processo::iniciar(cmd);
    ASSERT_TRUE(filho) << filho.error();
    auto arvore = std::make_shared<plataforma::ArvoreDeProcessos>(filho->pid());
    Aplicacao app;
    teste::ColetorDeEventos coletor;
    app.emissor = &coletor;
    // The callback is what the tab table uses to end this tab. The tree is shared with it, because
    // the test still needs the tree afterwards to collect the dead child.
    teste::AbaDeTeste::inserir_em(*app.abas, [arvore] { arvore->encerrar(); });

    auto r = atualizacao_instalar(app, config, {sessao("/um"), sessao("/dois")}, true);
    ASSERT_TRUE(r) << r.error();

    // A versão nova está no lugar, o que não era do pacote ficou, e ela começou.
    EXPECT_EQ(iniciado, instalacao / "uvo-p3");
    // The output comes from running the file at its installed path, so it shows that the swap had
    // already happened when the new version was started.
    EXPECT_EQ(saida_do_iniciado, "uvo-p3 2.0.0\n");
    EXPECT_EQ(ler_tudo(instalacao / "uvo-p3-ferramenta"), "#!/bin/sh\necho \"ferramenta 2.0.0\"\n");
    EXPECT_EQ(ler_tudo(instalacao / "uvo-p3-guardiao"), "#!/bin/sh\necho \"guardiao 2.0.0\"\n");
    EXPECT_EQ(ler_tudo(instalacao / "outro.txt"), "fica");
    for (const char* p : {"uvo-p3", "uvo-p3-ferramenta", "uvo-p3-guardiao"})
        EXPECT_EQ(fs::status(instalacao / p).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << p;
    // O gancho rodou: a aba morreu (fica na tabela), encerrando ligado.
    std::optional<plataforma::Termino> fim;
    // The child is waited for inside `colher` so that the tree knows the pid has been collected
    // and may be reused, and stops signalling it. The result has two layers: an error, or no end
    // within 10 s, leaves `fim` empty, and the assertion below fails.
    arvore->colher([&] {
        auto t = filho->esperar_por(10s);
        if (t && *t) fim = **t;
    });
    ASSERT_TRUE(fim);
    // Signal 9: the tab was killed during the install and did not reach the end of its 60 s sleep.
    EXPECT_EQ(fim->sinal, 9);
    EXPECT_EQ(app.abas->quantas(), 1u);
    EXPECT_TRUE(encerrando_agora());

    // As sessões foram para o disco antes; depois disso nada mais grava.
    auto gravadas = abas::ler_retomada(ler_tudo(casa.dados_uvo() / "retomar.json"));
    ASSERT_TRUE(gravadas);
    EXPECT_EQ(gravadas->sessoes, (std::vector<abas::SessaoRetomar>{sessao("/um"), sessao("/dois")}));
    // The call reports success but writes nothing while `encerrando` is on. The file must still
    // have the two sessions saved before the install, not this single one.
    ASSERT_TRUE(guardar_sessoes({sessao("/depois")}, true));
    EXPECT_EQ(abas::ler_retomada(ler_tudo(casa.dados_uvo() / "retomar.json"))->sessoes.size(), 2u);

    // Eventos: progresso do primeiro pedaço a 100%, um "instalando" nulo.
    auto prog = eventos(coletor, "atualizacao-progresso");
    ASSERT_FALSE(prog.empty());
    ASSERT_LE(prog.size(), 101u);
    // 101 is a start value that no percentage here can equal, so the first event passes the
    // comparison even when it is at 0%.
    std::uint64_t anterior = 0, pct_anterior = 101;
    for (const auto& e : prog) {
        EXPECT_EQ(e["total"], pacote.size());
        auto b = e["baixado"].get<std::uint64_t>();
        EXPECT_GT(b, anterior);
        anterior = b;
        // Two events in a row must differ in their whole percentage, not just in bytes. For a
        // 1000-byte package, 11 after 10 would be wrong, as both are 1%.
        EXPECT_NE(b * 100 / pacote.size(), pct_anterior);
        pct_anterior = b * 100 / pacote.size();
    }
    EXPECT_EQ(prog.back()["baixado"], pacote.size());
    EXPECT_GT(prog.size(), 2u);  // veio em pedaços
    auto inst = eventos(coletor, "atualizacao-instalando");
    ASSERT_EQ(inst.size(), 1u);
    EXPECT_TRUE(inst[0].is_null());

    std::string reg = ler_tudo(casa.registro());
    for (const char* linha : {" atualização: baixando 2.0.0\n", " atualização: 1.0.0 → 2.0.0, 2 sessões para reabrir\n",
                              " atualização: sessões encerradas, instalador rodando\n"})
        EXPECT_NE(reg.find(linha), std::string::npos) << linha << reg;
    // The log has to tell the download before the end of the sessions: tabs are closed only after
    // the package has arrived.
    EXPECT_LT(reg.find("baixando"), reg.find("sessões encerradas"));
}

TEST_F(Atualizacao, TamanhoDesconhecidoDaUmSoEvento) {
    // With `true` the server sends the package without announcing its size. There is then no
    // percentage to follow, so the first piece is the single event, with a null total.
    publicar("2.0.0", {200, "", true, 10, 2ms, {}});
    Aplicacao app;
    teste::ColetorDeEventos coletor;
    app.emissor = &coletor;
    ASSERT_TRUE(atualizacao_instalar(app, config, {}, true));
    auto prog = eventos(coletor, "atualizacao-progresso");
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_TRUE(prog[0]["total"].is_null());
    EXPECT_GT(prog[0]["baixado"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(saida_do_iniciado, "uvo-p3 2.0.0\n");
}

// Um pacote servido sem tamanho e enorme não passa pela memória: vai para o arquivo ao lado da
// instalação até o teto, e então é recusado, sem sobra no disco nem mudança na instalação. Antes,
// o pacote crescia na memória até o teto (com a cópia, o dobro).
TEST_F(Atualizacao, PacoteSemTamanhoEnormeNaoPassaPelaMemoria) {
    // Published normally first, to have a valid signed manifest. The package path is then
    // redefined below with the huge body.
    publicar("2.0.0");
    // 64 << 20 is 67108864, the number that appears in the expected error.
    config.maximo_do_pacote = 64u << 20;
    const std::string mib(1u << 20, 'z');
    teste::RespostaDeTeste enorme{200, mib, true};
    // 160 pieces of 1 MiB make 160 MiB, well above the 64 MiB limit, so the download has to be cut
    // while it is still arriving.
    enorme.vezes = 160;
    srv.definir("/pacotes/uvo-p3-2.0.0.zip", enorme);
    Aplicacao app;
    teste::ColetorDeEventos coletor;
    app.emissor = &coletor;
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // On Linux, writing 5 to clear_refs resets the peak memory mark of the process. The braces
    // around that write close the stream, so the reset is done before this reading. VmHWM minus
    // this base is then the growth during the install, without the peaks of earlier tests.
    const std::uint64_t base = teste::memoria_do_processo("VmRSS");
    auto r = atualizacao_instalar(app, config, {}, true);
    const std::uint64_t pico = teste::memoria_do_processo("VmHWM") - base;
    RecordProperty("pico_mib", std::to_string(pico >> 20));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o download falhou: a resposta passa de 67108864 bytes");
    EXPECT_LE(pico, 16u << 20) << "pico de " << (pico >> 20) << " MiB para um teto de 64 MiB";
    // O arquivo do pacote não tem nome: nada fica ao lado da instalação.
    std::vector<std::string> ao_lado;
    for (const auto& e : fs::directory_iterator(instalacao.parent_path()))
        if (e.path().filename().string().starts_with(".uvo-temporario")) ao_lado.push_back(e.path().string());
    EXPECT_TRUE(ao_lado.empty());
    EXPECT_FALSE(encerrando_agora());
    instalacao_intacta();
}

TEST_F(Atualizacao, AssinaturaRuimRecusadaAntesDeDesempacotar) {
    std::string bom = publicar("2.0.0");
    auto outra = ms::gerar_chaves();
    std::string pacote_trocado = bom;
    // XOR with a non-zero value changes the byte whatever it was, and the size stays the same, so
    // the signature is what must notice the difference.
    pacote_trocado[pacote_trocado.size() / 2] ^= 0x55;
    struct Caso {
        std::string nome;
        std::string minisig;
        std::string servido;
        std::string erro;
    };
    // The signatures are made over `bom` with the key or comment each case needs. The "de outra
    // versão" case is correctly signed for these bytes and still refused: a package signed as
    // 1.9.0 cannot be offered as 2.0.0.
    const std::vector<Caso> casos = {
        {"outra chave", ms::assinar(outra.second, bom, "versao:2.0.0"), bom,
         "a assinatura da atualização não confere: assinada com outra chave (" + ms::id_em_texto(outra.first.id) +
             "), não com a " + ms::id_em_texto(ms::ler_chave_publica_embutida(chave_embutida)->id)},
        {"pacote trocado", ms::assinar(secreta, bom, "versao:2.0.0"), pacote_trocado,
         "a assinatura da atualização não confere: a assinatura não confere com o pacote"},
        {"sem a versão", ms::assinar(secreta, bom, "timestamp:1\tfile:uvo-p3-2.0.0.zip"), bom,
         "a assinatura da atualização não diz a versão: recusada"},
        {"de outra versão", ms::assinar(secreta, bom, "timestamp:1\tversao:1.9.0"), bom,
         "a assinatura da atualização é da versão 1.9.0, não da 2.0.0"},
        {"malformada", "não é assinatura", bom, "a assinatura da atualização é inválida: assinatura do minisign malformada"},
    };
    for (const auto& c : casos) {
        manifesto_manual("2.0.0", c.minisig, c.servido);
        Aplicacao app;
        auto r = atualizacao_instalar(app, config, {sessao("/a")}, true);
        ASSERT_FALSE(r) << c.nome;
        EXPECT_EQ(r.error(), c.erro) << c.nome;
        // Nada desempacotado, nada trocado, nada iniciado; encerrando desligado de novo.
        EXPECT_FALSE(fs::exists(preparo())) << c.nome;
        EXPECT_TRUE(iniciado.empty()) << c.nome;
        instalacao_intacta();
        EXPECT_FALSE(encerrando_agora()) << c.nome;
        // The log is shared by the whole loop. The search includes the case's own error, and these
        // texts differ, so a line from an earlier case cannot satisfy it.
        EXPECT_NE(ler_tudo(casa.registro()).find(" atualização falhou: " + c.erro + "\n"), std::string::npos) << c.nome;
    }
    // A gravação das sessões volta a valer depois da falha.
    ASSERT_TRUE(guardar_sessoes({sessao("/depois da falha")}, true));
    EXPECT_EQ(abas::ler_retomada(ler_tudo(casa.dados_uvo() / "retomar.json"))->sessoes.at(0).pasta, "/depois da falha");
}

TEST_F(Atualizacao, PacoteInvalidoNaoMexeNaInstalacao) {
    // Zips feitos à mão: entrada que sai da pasta, link, faltando um programa essencial.
    struct Caso {
        std::string nome;
        std::string pacote;
        std::string erro;
    };
    // The packages are signed with the accepted key further down, so the signature passes and the
    // refusal comes from the package checks. Names that lead outside the folder, links, a missing
    // program and too many entries are refused whatever the signature says.
    const std::vector<Caso> casos = {
        {"sai da pasta", zip_a_mao({{"uvo-p3", "a"}, {"uvo-p3-ferramenta", "b"}, {"../fora", "x"}}, false),
         "o pacote da atualização é inválido: nome de entrada recusado: ../fora"},
        {"caminho absoluto", zip_a_mao({{"uvo-p3", "a"}, {"uvo-p3-ferramenta", "b"}, {"/etc/x", "x"}}, false),
         "o pacote da atualização é inválido: nome de entrada recusado: /etc/x"},
        {"link", zip_a_mao({{"uvo-p3", "/etc/passwd"}, {"uvo-p3-ferramenta", "b"}}, true),
         "o pacote da atualização é inválido: o pacote tem um link: uvo-p3"},
        {"sem a ferramenta", zip_a_mao({{"uvo-p3", "a"}, {"uvo-p3-guardiao", "g"}}, false),
         "o pacote da atualização é inválido: falta uvo-p3-ferramenta"},
        {"sem o programa", zip_a_mao({{"uvo-p3-ferramenta", "b"}, {"uvo-p3-guardiao", "g"}}, false),
         "o pacote da atualização é inválido: falta uvo-p3"},
        {"não é zip", "isto não é um zip", "o pacote da atualização é inválido: "},
        {"entradas demais", [&] {
             std::vector<std::pair<std::string, std::string>> muitas = {{"uvo-p3", "a"}, {"uvo-p3-ferramenta", "b"}};
             // 10000 empty entries plus the two programs give the 10002 in the message.
             for (int i = 0; i < 10000; ++i) muitas.emplace_back("f" + std::to_string(i), "");
             return zip_a_mao(muitas, false);
         }(),
         "o pacote da atualização é inválido: entradas demais: 10002"},
    };
    for (const auto& c : casos) {
        manifesto_manual("2.0.0", ms::assinar(secreta, c.pacote, "versao:2.0.0"), c.pacote);
        Aplicacao app;
        auto r = atualizacao_instalar(app, config, {}, true);
        ASSERT_FALSE(r) << c.nome;
        EXPECT_TRUE(r.error().starts_with(c.erro)) << c.nome << ": " << r.error();
        EXPECT_FALSE(fs::exists(preparo())) << c.nome;
        // Unpacked in the preparation folder, ../fora would land exactly here, next to the
        // installation.
        EXPECT_FALSE(fs::exists(tmp / "fora")) << c.nome;
        instalacao_intacta();
        EXPECT_FALSE(encerrando_agora());
    }
}

// Todo pacote traz o programa e a ferramenta; o guardião das abas pode faltar (uma versão que saiu
// sem ele: o programa roda as abas sem guardião). Faltando no pacote, o guardião da versão velha sai
// da pasta com ela (não fica o de outra versão ao lado do programa novo), e volta quando a versão
// nova não abre. Os programas da pasta saem executáveis mesmo sem os modos no zip.
TEST_F(Atualizacao, PacoteSemOGuardiaoInstalaSemODaVersaoVelha) {
    const std::string programa = "#!/bin/sh\necho \"uvo-p3 2.0.0\"\n", ferramenta_nova = "#!/bin/sh\necho ferramenta nova\n",
                      guardiao_novo = "#!/bin/sh\necho guardiao novo\n";
    struct Caso {
        std::string nome;
        std::vector<std::pair<std::string, std::string>> entradas;
        bool abre;                            // a versão nova começa (senão, a velha fica intacta)
        std::optional<std::string> guardiao;  // o que fica em instalacao/uvo-p3-guardiao (nada: não existe)
    };
    const std::vector<Caso> casos = {
        {"sem o guardião", {{"uvo-p3", programa}, {"uvo-p3-ferramenta", ferramenta_nova}}, true, std::nullopt},
        {"sem o guardião, a nova não abre", {{"uvo-p3", programa}, {"uvo-p3-ferramenta", ferramenta_nova}}, false,
         std::nullopt},
        {"com o guardião, sem os modos", {{"uvo-p3-guardiao", guardiao_novo}, {"uvo-p3", programa}, {"uvo-p3-ferramenta", ferramenta_nova}},
         true, guardiao_novo},
    };
    // Keeps the fixture's function, because the loop replaces config.iniciar and a later case
    // needs the real one again.
    const auto iniciar = config.iniciar;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        gravar_instalacao_velha();
        // The previous case may have ended in a successful install, which leaves the flag on. The
        // installation and the captured output are reset for the same reason.
        limpar_encerrando();
        saida_do_iniciado.clear();
        const std::string pacote = zip_a_mao(c.entradas);
        manifesto_manual("2.0.0", ms::assinar(secreta, pacote, "versao:2.0.0"), pacote);
        // The failing variant returns an error without running anything. By then the new files are
        // already in place, so this case exercises the way back to the old version, guardian
        // included.
        config.iniciar = c.abre ? iniciar : [](const fs::path&) -> std::expected<void, std::string> {
            return std::unexpected("Exec format error (os error 8)");
        };
        Aplicacao app;
        auto r = atualizacao_instalar(app, config, {}, true);
        if (!c.abre) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), "a versão nova não abriu: Exec format error (os error 8)");
            instalacao_intacta();
            EXPECT_FALSE(fs::exists(preparo()));
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(saida_do_iniciado, "uvo-p3 2.0.0\n");
        EXPECT_EQ(ler_tudo(instalacao / "uvo-p3-ferramenta"), ferramenta_nova);
        EXPECT_EQ(ler_tudo(instalacao / "outro.txt"), "fica");
        if (c.guardiao) {
            EXPECT_EQ(ler_tudo(instalacao / "uvo-p3-guardiao"), *c.guardiao);
        } else {
            EXPECT_FALSE(fs::exists(instalacao / "uvo-p3-guardiao"));
            // A versão velha inteira no preparo, o guardião dela junto.
            EXPECT_EQ(ler_tudo(preparo() / "uvo-p3-guardiao"), "#!/bin/sh\necho guardiao velho\n");
            EXPECT_EQ(ler_tudo(preparo() / "uvo-p3"), "#!/bin/sh\necho velho\n");
        }
        for (const char* p : {"uvo-p3", "uvo-p3-ferramenta", "uvo-p3-guardiao"}) {
            // The guardian may rightly be absent. Programs that exist must be executable, even
            // those that came from a zip without modes.
            if (fs::exists(instalacao / p)) {
                EXPECT_EQ(fs::status(instalacao / p).permissions() & fs::perms::owner_exec, fs::perms::owner_exec) << p;
            }
        }
    }
}

// A ferramenta de lançamento só empacota uma versão com todos os programas da pasta.
TEST_F(Atualizacao, EmpacotarExigeCadaProgramaDaPasta) {
    const std::vector<std::string> todos = {"uvo-p3", "uvo-p3-ferramenta", "uvo-p3-guardiao"};
    for (const auto& p : todos) gravar_script(tmp / "v" / p, "true");
    for (const auto& falta : todos) {
        SCOPED_TRACE(falta);
        const fs::path pacote = tmp / ("sem-" + falta + ".zip");
        std::vector<std::string> args = {"empacotar", pacote.string()};
        for (const auto& p : todos)
            if (p != falta) args.push_back((tmp / "v" / p).string());
        auto e = ferramenta(args);
        EXPECT_EQ(e.codigo, 1);
        EXPECT_EQ(e.erro, "uvo-p3-lancamento: falta " + falta + "\n");
        EXPECT_FALSE(fs::exists(pacote));
    }
}

TEST_F(Atualizacao, VersaoNovaQueNaoAbreVoltaAInstalacaoVelha) {
    publicar("2.0.0");
    // Fails after the swap, at the last step. The old programs must come back, the preparation
    // folder must go, and `encerrando` must be switched off so that sessions can be saved again.
    config.iniciar = [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected("Exec format error (os error 8)"); };
    Aplicacao app;
    auto r = atualizacao_instalar(app, config, {}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "a versão nova não abriu: Exec format error (os error 8)");
    instalacao_intacta();
    EXPECT_FALSE(fs::exists(preparo()));
    EXPECT_FALSE(encerrando_agora());
}

// O pacote do sistema (.deb) marca a pasta do programa: a atualização nem baixa, e a mensagem manda
// ao gerenciador de pacotes. A instalação direta também recusa, antes da assinatura.
TEST_F(Atualizacao, PastaDePacoteDoSistemaPedeOGerenciadorAntesDeBaixar) {
    publicar("2.0.0");
    gravar(instalacao / std::string(marca_de_pacote_do_sistema), "deb");
    // Debian packages use their own architecture names: linux-x86_64 becomes amd64, and the other
    // supported name becomes arm64 in the suggested command.
    const std::string arquitetura = plataforma_deste_sistema() == "linux-x86_64" ? "amd64" : "arm64";
    const std::string esperado = "esta cópia do UVO veio de um pacote do sistema (" + instalacao.string() +
                                 ") e quem a atualiza é o gerenciador de pacotes: instale a versão 2.0.0 por ele "
                                 "(sudo apt install ./uvo-p3_2.0.0_" + arquitetura + ".deb)";
    Aplicacao app;
    teste::ColetorDeEventos coletor;
    app.emissor = &coletor;
    auto r = atualizacao_instalar(app, config, {sessao("/a")}, true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), esperado);
    // Só o manifesto foi pedido: nada baixado, nada gravado, nada desempacotado.
    for (const auto& p : srv.pedidos()) EXPECT_EQ(p, "/uvo/latest.json");
    EXPECT_TRUE(eventos(coletor, "atualizacao-progresso").empty());
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "retomar.json"));
    EXPECT_FALSE(fs::exists(preparo()));
    EXPECT_FALSE(encerrando_agora());
    EXPECT_EQ(ler_tudo(casa.registro()).find("atualização: baixando"), std::string::npos);
    instalacao_intacta();

    auto atualizador = Atualizador::criar(config);
    ASSERT_TRUE(atualizador);
    auto l = atualizador->procurar();
    ASSERT_TRUE(l && *l);
    // A copy of the real release with a signature that cannot even be read. Getting the package
    // manager message, and not a signature error, shows that the folder is checked first.
    Lancamento com_assinatura_ruim = **l;
    com_assinatura_ruim.assinatura = "não é assinatura";
    auto i = atualizador->instalar(com_assinatura_ruim, "qualquer coisa");
    ASSERT_FALSE(i);
    EXPECT_EQ(i.error(), esperado);
    EXPECT_TRUE(iniciado.empty());
}

namespace {

// O corpo do filho de PastaQueOUsuarioNaoAlteraPedeOGerenciador: como root, vira o usuário nobody
// (root escreve em qualquer pasta); a pasta da instalação não é dele.
void conferir_como_outro_usuario(const ConfigDoAtualizador& config) {
    // The group changes before the user: after setuid the process is no longer root and could not
    // change its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(4);
    auto a = Atualizador::criar(config);
    if (!a) std::_Exit(5);
    auto r = a->conferir_pasta("2.0.0");
    std::fprintf(stderr, "%s\n", r ? "pode" : r.error().c_str());
    // _Exit skips destructors and exit handlers, so the child does not tear down objects that
    // belong to the fixture.
    std::_Exit(r ? 3 : 0);
}

}  // namespace

TEST_F(Atualizacao, PastaQueOUsuarioNaoAlteraPedeOGerenciador) {
    // The outer folder must be open for others to enter. Otherwise the other user would be stopped
    // on the way, before reaching the installation whose permission is under test.
    fs::permissions(tmp.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    // Nobody may write here, not even the owner, so the refusal also happens when the tests run as
    // an ordinary user and no change of user takes place.
    fs::permissions(instalacao, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // In this style the child starts the test program again and runs just this test, instead of
    // going on from a fork of a process that may have other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(conferir_como_outro_usuario(config), ::testing::ExitedWithCode(0),
                // O filho refaz o teste numa pasta temporária própria.
                "^este usuário não pode alterar /.*/instalacao"
                " \\(permissão negada \\(os error 13\\)\\), onde o UVO está instalado: atualize pelo "
                    "gerenciador de pacotes \\(sudo apt install \\./uvo-p3_2\\.0\\.0_[a-z0-9]+\\.deb\\) ou com quem "
                    "instalou o UVO nessa pasta");
    // Write permission comes back before the fixture ends, because removing the files inside needs
    // it.
    fs::permissions(instalacao, fs::perms::owner_all);
}

TEST_F(Atualizacao, JanelaSecundariaInstalaSemGravarAsSessoes) {
    publicar("2.0.0");
    Aplicacao app;
    ASSERT_TRUE(atualizacao_instalar(app, config, {sessao("/a"), sessao("/b"), sessao("/c")}, false));
    EXPECT_FALSE(fs::exists(casa.dados_uvo() / "retomar.json"));
    // The number of sessions still goes to the log. What this window must not do is write the
    // file, since the list belongs to the main window.
    EXPECT_NE(ler_tudo(casa.registro()).find(" atualização: 1.0.0 → 2.0.0, 3 sessões para reabrir\n"), std::string::npos);
    EXPECT_EQ(saida_do_iniciado, "uvo-p3 2.0.0\n");
}

TEST_F(Atualizacao, ListaGuardadaDuranteODownloadEAQueVaiParaODisco) {
    // The 150 ms pace keeps the download going long enough for another list to be stored in the
    // middle of it.
    publicar("2.0.0", {200, "", false, 8, 150ms, {}});
    Aplicacao app;
    teste::ColetorDeEventos coletor;
    app.emissor = &coletor;
    std::expected<void, std::string> r;
    std::thread t([&] { r = atualizacao_instalar(app, config, {sessao("/do argumento")}, true); });
    // The first progress event shows that the download is running, so the list passed as argument
    // is already in place. The list stored next is truly the later one.
    ASSERT_TRUE(coletor.esperar("atualizacao-progresso", [](const Json&) { return true; }));
    ASSERT_TRUE(guardar_sessoes({sessao("/mais nova")}, true));
    // `r` is written by the other thread and may be read only after this join.
    t.join();
    ASSERT_TRUE(r) << r.error();
    auto gravadas = abas::ler_retomada(ler_tudo(casa.dados_uvo() / "retomar.json"));
    ASSERT_TRUE(gravadas);
    // The list is read when it is written to disk, after the download, and not taken from the
    // argument. Otherwise a session opened during the download would be lost.
    EXPECT_EQ(gravadas->sessoes, (std::vector<abas::SessaoRetomar>{sessao("/mais nova")}));
}

TEST_F(Atualizacao, FalhaAoGravarAsSessoesDesligaEncerrando) {
    publicar("2.0.0");
    // Um arquivo no lugar da pasta do arquivo: a gravação não tem onde acontecer (uma pasta no lugar do
    // próprio arquivo iria para o lado, e a gravação seguiria).
    gravar(casa.raiz() / "bloqueio", "x");
    ::setenv("UVO_P3_RETOMAR", (casa.raiz() / "bloqueio" / "sub" / "retomar.json").c_str(), 1);
    Aplicacao app;
    auto r = atualizacao_instalar(app, config, {sessao("/a")}, true);
    ::unsetenv("UVO_P3_RETOMAR");
    ASSERT_FALSE(r);
    // Error 20 is "not a directory": the path goes through `bloqueio`, which is a file. The
    // variable was removed right after the call, so the other tests do not inherit the broken
    // path.
    EXPECT_TRUE(r.error().ends_with("(os error 20)")) << r.error();
    EXPECT_FALSE(encerrando_agora());
    EXPECT_TRUE(iniciado.empty());
    instalacao_intacta();
}

TEST_F(Atualizacao, ArgumentoRuimDoComando) {
    Aplicacao app;
    app.atualizador = std::make_shared<ConfigDoAtualizador>(config);
    std::optional<plataforma::Resposta> resposta;
    std::mutex m;
    std::condition_variable cv;
    // A session given as an array needs its 7 elements and this one has 1. The dispatcher still
    // accepts the call, and the error comes back as the answer.
    ASSERT_TRUE(despachar_comando(app, plataforma::Chamada::com_json("atualizacao_instalar", Json::parse(R"({"sessoes":[["a"]]})"),
                                                                     {}, [&](plataforma::Resposta r) {
                                                                         std::lock_guard lk(m);
                                                                         resposta = std::move(r);
                                                                         cv.notify_all();
                                                                     })));
    std::unique_lock lk(m);
    cv.wait_for(lk, 20s, [&] { return resposta.has_value(); });
    ASSERT_TRUE(resposta);
    EXPECT_EQ(resposta->conteudo,
              "comando atualizacao_instalar: argumento `sessoes` inválido: invalid length 1, expected struct "
              "SessaoRetomar with 7 elements");
    // The arguments are read before the update begins, so not even the manifest was requested.
    EXPECT_TRUE(srv.pedidos().empty());
}

namespace {

// O corpo do filho de VersaoNovaTomaOLugarDoProcesso.
void instalar_no_lugar_deste_processo() {
    // Left without a delete on purpose of the flow: the process is replaced by the new program,
    // which runs no destructors of this one, and that program deletes the folder.
    auto* tmp = new PastaTemporaria;
    fs::path instalacao = *tmp / "instalacao";
    gravar_script(instalacao / "uvo-p3", "echo velho");
    gravar_script(instalacao / "uvo-p3-ferramenta", "echo velha");
    fs::path novo = *tmp / "novo";
    // The new program compares its own pid with the one saved before the install; they are equal
    // only if it replaced the process instead of being started as a child. Its path is
    // tmp/instalacao/uvo-p3, so two dirname calls reach the temporary folder, which it removes. It
    // exits with 0 either way, and the text on stderr tells the two outcomes apart.
    gravar_script(novo / "uvo-p3",
              "[ \"$$\" = \"$PID_ANTES\" ] && echo \"uvo-p3 2.0.0 no mesmo processo\" >&2; "
              "rm -rf \"$(dirname \"$(dirname \"$0\")\")\"; exit 0");
    gravar_script(novo / "uvo-p3-ferramenta", "true");
    gravar_script(novo / "uvo-p3-guardiao", "true");
    fs::path pacote = *tmp / "pacote.zip";
    auto e = ferramenta({"empacotar", pacote.string(), (novo / "uvo-p3").string(), (novo / "uvo-p3-ferramenta").string(),
                         (novo / "uvo-p3-guardiao").string()});
    if (e.codigo != 0) std::_Exit(4);
    std::string bytes = ler_tudo(pacote);
    auto [pub, sec] = ms::gerar_chaves();
    Lancamento l;
    l.versao = "2.0.0";
    l.assinatura = ms::assinar(sec, bytes, "versao:2.0.0");
    // `iniciar` is left unset, which selects the replacement of the process. The release is handed
    // over directly, so no server or manifest is needed.
    ConfigDoAtualizador c;
    c.chave_publica = ms::chave_publica_embutida(pub);
    c.versao_atual = "1.0.0";
    c.instalacao = instalacao;
    auto at = Atualizador::criar(c);
    if (!at) std::_Exit(5);
    ::setenv("PID_ANTES", std::to_string(::getpid()).c_str(), 1);
    // On success this call does not return. The lines after it run when the install failed,
    // printing the reason and exiting with 3, which the test does not accept.
    auto r = at->instalar(l, bytes);
    std::fprintf(stderr, "voltou: %s\n", r ? "ok" : r.error().c_str());
    std::_Exit(3);
}

}  // namespace

TEST(AtualizacaoNoLugar, VersaoNovaTomaOLugarDoProcesso) {
    // Sem `iniciar`, o programa novo entra no lugar do processo: tudo acontece num filho do teste,
    // e o programa novo apaga a pasta temporária que o filho não tem como apagar.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both parts are needed: code 0 comes from the new script, as this process exits with 3, 4 or
    // 5, and the text proves that the pid stayed the same.
    EXPECT_EXIT(instalar_no_lugar_deste_processo(), ::testing::ExitedWithCode(0),
                "uvo-p3 2\\.0\\.0 no mesmo processo");
}
