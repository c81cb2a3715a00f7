// Gravação atômica, leitura, pastas do programa e textos de erro do sistema.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>

#include "apoio/pasta_temporaria.hpp"
#include "comum/arquivo.hpp"
#include "comum/erro.hpp"
#include "comum/pastas.hpp"

using namespace uvo;
namespace fs = std::filesystem;

namespace {
unsigned modo(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}
}  // namespace

TEST(Erro, TextoDoSistema) {
    EXPECT_EQ(texto_do_erro(2), "arquivo ou pasta não existe (os error 2)");
    EXPECT_EQ(texto_do_erro(13), "permissão negada (os error 13)");
    errno = 17;
    EXPECT_EQ(ultimo_erro(), "o arquivo já existe (os error 17)");
    EXPECT_EQ(texto_do_erro(99999), "Unknown error 99999 (os error 99999)");
    // Nenhuma descrição do sistema, traduzida, volta a casar com a tabela (a tradução não é traduzida
    // de novo), e o número fica no fim.
    for (int n = 1; n < 134; ++n) {
        const std::string t = texto_do_erro(n);
        EXPECT_TRUE(t.ends_with(" (os error " + std::to_string(n) + ")")) << t;
        EXPECT_EQ(motivo_em_portugues(t), t) << n;
    }
}

// Os motivos que o sistema e as bibliotecas dão em inglês, ditos em português numa frase em
// português: os conhecidos traduzidos (com o " (os error N)" e o detalhe depois de ": " mantidos),
// o desconhecido como veio.
TEST(Erro, MotivoEmPortugues) {
    const std::pair<std::string, std::string> casos[] = {
        {"stream did not contain valid UTF-8", "o conteúdo não é UTF-8 válido"},
        {"Not a zip archive", "não é um arquivo zip"},
        {"Cannot detect file format", "formato de arquivo não reconhecido"},
        {"No such file or directory (os error 2)", "arquivo ou pasta não existe (os error 2)"},
        {"Permission denied (os error 13)", "permissão negada (os error 13)"},
        {"Is a directory (os error 21)", "é uma pasta (os error 21)"},
        {"Invalid argument (os error 22)", "argumento inválido (os error 22)"},
        {"Read error: Input/output error (os error 5)", "erro de leitura: erro de entrada e saída (os error 5)"},
        // Processos, pty, soquetes e trocas de pasta; "Too many open files" é começo de outro.
        {"Too many open files (os error 24)", "arquivos abertos demais (os error 24)"},
        {"Too many open files in system (os error 23)", "arquivos abertos demais no sistema (os error 23)"},
        {"Directory not empty (os error 39)", "a pasta não está vazia (os error 39)"},
        {"Invalid cross-device link (os error 18)", "não dá para mover entre sistemas de arquivos diferentes (os error 18)"},
        {"Exec format error (os error 8)", "formato de executável inválido (os error 8)"},
        {"Broken pipe (os error 32)", "o outro lado fechou o cano (os error 32)"},
        {"Connection refused (os error 111)", "conexão recusada (os error 111)"},
        {"Address already in use (os error 98)", "o endereço já está em uso (os error 98)"},
        {"No child processes (os error 10)", "não há processo filho (os error 10)"},
        {"Inappropriate ioctl for device (os error 25)", "operação imprópria para o dispositivo (os error 25)"},
        // libcurl: o texto do código e o do buffer de erro, com as partes que variam mantidas.
        {"Couldn't connect to server", "o servidor não aceitou a conexão"},
        {"Could not resolve host: vastel.invalid", "o endereço do servidor não foi encontrado: vastel.invalid"},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "a conexão com 127.0.0.1 na porta 9 falhou depois de 0 ms: o servidor não aceitou a conexão"},
        {"Failed to connect to ::1 port 9 after 3 ms: Connection refused",
         "a conexão com ::1 na porta 9 falhou depois de 3 ms: conexão recusada"},
        {"Recv failure: Connection reset by peer", "falha ao receber: a conexão foi desfeita pelo outro lado"},
        {"SSL certificate problem: self-signed certificate in certificate chain",
         "problema no certificado TLS: certificado autoassinado na cadeia"},
        {"SSL certificate problem: certificate has expired", "problema no certificado TLS: o certificado venceu"},
        {"Operation too slow. Less than 1 bytes/sec transferred the last 30 seconds",
         "transferência lenta demais: menos de 1 bytes/s nos últimos 30 segundos"},
        {"transfer closed with 1234 bytes remaining to read", "a transferência fechou faltando 1234 bytes"},
        {"Empty reply from server", "o servidor não devolveu nada"},
        // D-Bus, GLib e o Cofre do sistema.
        {"The name org.freedesktop.secrets was not provided by any .service files",
         "nenhum serviço do D-Bus atende pelo nome org.freedesktop.secrets"},
        {"Could not connect: No such file or directory", "a conexão falhou: arquivo ou pasta não existe"},
        {"Timeout was reached", "o prazo acabou"},
        {"Cannot create an item in a locked collection", "a coleção do Cofre está trancada"},
        {"No such secret collection at path: /org/freedesktop/secrets/aliases/default",
         "o Cofre não tem a coleção: /org/freedesktop/secrets/aliases/default"},
        {"std::bad_alloc", "falta memória"},
        {"libcurl.so.4: cannot open shared object file: No such file or directory",
         "libcurl.so.4: a biblioteca não abre: arquivo ou pasta não existe"},
        {"Zip archive inconsistent", "o zip está inconsistente"},
        {"No such file", "o arquivo não existe"},
        {"missing part xl/workbook.xml", "falta a parte xl/workbook.xml"},
        {"invalid XML in xl/worksheets/a.xml", "XML inválido em xl/worksheets/a.xml"},
        // O xls danificado: cada motivo do documento composto inteiro em português.
        {"invalid OLE2 sector size", "o tamanho de setor do documento composto é inválido"},
        {"invalid OLE2 sector chain", "a cadeia de setores de um fluxo do documento composto está quebrada"},
        {"OLE2 sector outside the file", "um setor do documento composto fica fora do arquivo"},
        // O leitor JSON: o motivo e a posição; nos registros, os nomes e os valores ficam como vieram.
        {"invalid unicode code point at line 1 column 40", "caractere Unicode inválido na linha 1, coluna 40"},
        {"EOF while parsing a value at line 2 column 2", "o JSON acaba antes de um valor na linha 2, coluna 2"},
        {"trailing characters at line 1 column 32", "há texto depois do fim do JSON na linha 1, coluna 32"},
        {"control character (\\u0000-\\u001F) found while parsing a string at line 3 column 7",
         "caractere de controle (\\u0000-\\u001F) dentro de um texto na linha 3, coluna 7"},
        {"missing field `rotinas` at line 1 column 17", "falta o campo `rotinas` na linha 1, coluna 17"},
        {"duplicate field `id`", "o campo `id` aparece duas vezes"},
        {"invalid type: map, expected u64 at line 1 column 9", "tipo errado: map, esperava u64 na linha 1, coluna 9"},
        {"invalid length 0, expected struct Arquivo with 2 elements", "tamanho inválido 0, esperava struct Arquivo with 2 elements"},
        {"key must be a string", "a chave precisa ser um texto"},
        // Uma posição depois de um motivo desconhecido, ou malformada: tudo como veio.
        {"something odd at line 1 column 2", "something odd at line 1 column 2"},
        {"invalid number at line x column 2", "invalid number at line x column 2"},
        {"invalid number at line 1 column 2 and more", "invalid number at line 1 column 2 and more"},
        // Desconhecidos: como vieram, também os que só começam como um conhecido.
        {texto_do_erro(99999), "Unknown error 99999 (os error 99999)"},
        {"Something new happened", "Something new happened"},
        {"Not a zip archiveX", "Not a zip archiveX"},
        // Um modelo que não casa inteiro fica como veio.
        {"Failed to connect to 127.0.0.1", "Failed to connect to 127.0.0.1"},
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: ", "Failed to connect to 127.0.0.1 port 9 after 0 ms: "},
        {"transfer closed with 12 bytes remaining to read, and more", "transfer closed with 12 bytes remaining to read, and more"},
        {"Recv failure: something odd", "falha ao receber: something odd"},
        {"", ""},
    };
    for (const auto& [ingles, portugues] : casos) EXPECT_EQ(motivo_em_portugues(ingles), portugues) << ingles;
}

TEST(Arquivo, GravacaoAtomicaSemSobraEModo0600) {
    teste::PastaTemporaria tmp;
    const fs::path arq = tmp / "agendamentos.json";
    const mode_t antigo = umask(0);
    // Um arquivo já existente e aberto a todos passa a 0600; um .tmp que sobrou é substituído.
    std::ofstream(arq) << "velho";
    fs::permissions(arq, fs::perms(0666));
    std::ofstream(tmp / "agendamentos.json.tmp") << "sobra de outra vez, bem mais longa";
    fs::permissions(tmp / "agendamentos.json.tmp", fs::perms(0666));
    auto r = gravar_atomico(arq, "{\n  \"a\": 1\n}");
    umask(antigo);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*ler_arquivo(arq), "{\n  \"a\": 1\n}");
    EXPECT_EQ(modo(arq), 0600u);
    EXPECT_FALSE(fs::exists(tmp / "agendamentos.json.tmp"));
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.caminho())) ++n;
    EXPECT_EQ(n, 1u);
    // Tmp dado por quem chama.
    ASSERT_TRUE(gravar_atomico(arq, "", tmp / "outro.tmp"));
    EXPECT_EQ(*ler_arquivo(arq), "");
    EXPECT_FALSE(fs::exists(tmp / "outro.tmp"));
}

TEST(Arquivo, ErrosDeGravacaoELeitura) {
    teste::PastaTemporaria tmp;
    auto r = gravar_atomico(tmp / "falta" / "x.json", "1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "arquivo ou pasta não existe (os error 2)");
    // Destino é uma pasta cheia: rename falha e o tmp não fica.
    fs::create_directories(tmp / "ocupado" / "dentro");
    r = gravar_atomico(tmp / "ocupado", "1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos);
    EXPECT_FALSE(fs::exists(tmp / "ocupado.tmp"));
    // Um link no lugar do tmp não é seguido.
    std::ofstream(tmp / "alvo") << "intocado";
    fs::create_symlink(tmp / "alvo", tmp / "y.json.tmp");
    r = gravar_atomico(tmp / "y.json", "novo");
    ASSERT_FALSE(r);
    EXPECT_EQ(*ler_arquivo(tmp / "alvo"), "intocado");
    auto l = ler_arquivo(tmp / "nada");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "arquivo ou pasta não existe (os error 2)");
    std::string grande(300000, 'z');
    ASSERT_TRUE(gravar_atomico(tmp / "g", grande));
    EXPECT_EQ(*ler_arquivo(tmp / "g"), grande);
}

TEST(Arquivo, CriarPastas) {
    teste::PastaTemporaria tmp;
    ASSERT_TRUE(criar_pastas(tmp / "a" / "b" / "c"));
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));
    EXPECT_TRUE(criar_pastas(tmp / "a" / "b"));
    EXPECT_TRUE(criar_pastas(""));
    std::ofstream(tmp / "f") << "x";
    EXPECT_EQ(criar_pastas(tmp / "f").error(), "o arquivo já existe (os error 17)");
    EXPECT_EQ(criar_pastas(tmp / "f" / "g").error(), "não é uma pasta (os error 20)");
}

TEST(Pastas, PastaDeTrabalhoPrivada) {
    teste::PastaTemporaria tmp;
    auto amb = Ambiente::de_mapa({{"XDG_RUNTIME_DIR", tmp.caminho().string()}});
    EXPECT_EQ(caminho_da_pasta_de_trabalho(amb), tmp / "uvo-p3");
    const mode_t antigo = umask(0);
    auto p = pasta_de_trabalho(amb);
    umask(antigo);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, tmp / "uvo-p3");
    EXPECT_EQ(modo(*p), 0700u);
    EXPECT_TRUE(pasta_de_trabalho(amb));  // já existe: ok

    // Aberta a outros (grupo ou todos): recusada, e não é "consertada" por baixo.
    for (unsigned m : {0750u, 0701u, 0770u}) {
        fs::permissions(*p, fs::perms(m));
        auto r = pasta_de_trabalho(amb);
        ASSERT_FALSE(r) << m;
        EXPECT_NE(r.error().find("aberta a outros usuários"), std::string::npos) << r.error();
        EXPECT_EQ(modo(*p), m);
    }
    fs::permissions(*p, fs::perms(0700));

    // Um link no lugar da pasta, mesmo para uma pasta nossa 0700: recusado.
    teste::PastaTemporaria outra;
    fs::create_directory(outra / "alvo");
    fs::permissions(outra / "alvo", fs::perms(0700));
    fs::create_directory_symlink(outra / "alvo", outra / "uvo-p3");
    auto amb2 = Ambiente::de_mapa({{"XDG_RUNTIME_DIR", outra.caminho().string()}});
    auto r = pasta_de_trabalho(amb2);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("não é uma pasta de verdade"), std::string::npos) << r.error();
    // Um arquivo no lugar.
    teste::PastaTemporaria terceira;
    std::ofstream(terceira / "uvo-p3") << "x";
    r = pasta_de_trabalho(Ambiente::de_mapa({{"XDG_RUNTIME_DIR", terceira.caminho().string()}}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("não é uma pasta de verdade"), std::string::npos) << r.error();
    // Pasta de outro dono: só dá para montar como root (chown).
    if (geteuid() == 0) {
        teste::PastaTemporaria quarta;
        fs::create_directory(quarta / "uvo-p3");
        fs::permissions(quarta / "uvo-p3", fs::perms(0700));
        ASSERT_EQ(chown((quarta / "uvo-p3").c_str(), 12345, 12345), 0);
        r = pasta_de_trabalho(Ambiente::de_mapa({{"XDG_RUNTIME_DIR", quarta.caminho().string()}}));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("pertence a outro usuário"), std::string::npos) << r.error();
    }
}

TEST(Pastas, CaminhosPeloAmbiente) {
    const std::string uid = std::to_string(getuid());
    EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa({{"TMPDIR", "/var/tmp"}})),
              fs::path("/var/tmp/uvo-p3-" + uid));
    EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa({})), fs::path("/tmp/uvo-p3-" + uid));
    // Relativos e vazios não valem.
    EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa({{"XDG_RUNTIME_DIR", "rel"}, {"TMPDIR", ""}})),
              fs::path("/tmp/uvo-p3-" + uid));

    // A forma em texto, base do caminho: a barra só entra quando a base não termina nela (como o
    // operador / de path), relativos e vazios caem para a seguinte.
    struct Caso {
        std::optional<std::string_view> run, tmp;
        std::string esperado;
    };
    for (const auto& c : std::vector<Caso>{
             {"/run/user/7", std::nullopt, "/run/user/7/uvo-p3"},
             {"/run/user/7/", "/var/tmp", "/run/user/7/uvo-p3"},
             {"/", std::nullopt, "/uvo-p3"},
             {"//", std::nullopt, "//uvo-p3"},
             {"/r/.", std::nullopt, "/r/./uvo-p3"},
             {"rel", "/var/tmp/", "/var/tmp/uvo-p3-" + uid},
             {"", "", "/tmp/uvo-p3-" + uid},
             {std::nullopt, "t", "/tmp/uvo-p3-" + uid},
             {std::nullopt, std::nullopt, "/tmp/uvo-p3-" + uid},
         }) {
        SCOPED_TRACE(c.esperado);
        EXPECT_EQ(texto_da_pasta_de_trabalho(c.run, c.tmp), c.esperado);
        std::map<std::string, std::string, std::less<>> m;
        if (c.run) m["XDG_RUNTIME_DIR"] = *c.run;
        if (c.tmp) m["TMPDIR"] = *c.tmp;
        EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa(m)).native(), c.esperado);
        EXPECT_EQ(caminho_da_pasta_de_trabalho(Ambiente::de_mapa(m)), fs::path(c.esperado));
    }

    auto amb = Ambiente::de_mapa({{"HOME", "/home/u"}});
    EXPECT_EQ(pasta_pessoal(amb), fs::path("/home/u"));
    EXPECT_EQ(pasta_de_dados(amb), fs::path("/home/u/.local/share/uvo-p3"));
    EXPECT_EQ(pasta_de_configuracao(amb), fs::path("/home/u/.config/uvo-p3"));
    auto xdg = Ambiente::de_mapa({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}});
    EXPECT_EQ(pasta_de_dados(xdg), fs::path("/d/uvo-p3"));
    EXPECT_EQ(pasta_de_configuracao(xdg), fs::path("/c/uvo-p3"));
    // Sem HOME: a pasta do usuário no passwd.
    EXPECT_FALSE(pasta_pessoal(Ambiente::de_mapa({})).empty());

    EXPECT_EQ(caminho_como_texto("/a/\xFF" "b"), "/a/\xEF\xBF\xBD" "b");
    auto amb3 = Ambiente::de_mapa({{"A", "ok"}, {"B", "\xC3"}});
    EXPECT_EQ(amb3.texto("A"), std::optional<std::string>("ok"));
    EXPECT_EQ(amb3.texto("B"), std::nullopt);
    EXPECT_EQ(amb3.bytes("B"), std::optional<std::string>("\xC3"));
    EXPECT_EQ(amb3.bytes("C"), std::nullopt);
}
